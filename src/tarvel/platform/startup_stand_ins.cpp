// Stand-in for the file system's thread registration, until the file-system kit is linked in.

int f_enterFS() { return 0; }
