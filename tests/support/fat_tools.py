"""The host's FAT tools as judges of a FAT image (dosfstools, mtools)."""

import re
import subprocess


def fsck(image):
    """`fsck.fat -n -v` on the image: (clean, free bytes, lost clusters, its output). Clean means
    no error and a right free count (a wrong or missing summary is reported but exits 0)."""
    r = subprocess.run(["fsck.fat", "-n", "-v", image], capture_output=True, text=True)
    out = r.stdout + r.stderr
    cluster = re.search(r"(\d+) bytes per cluster", out)
    counts = re.search(r"(\d+)/(\d+) clusters", out)
    free = (int(counts.group(2)) - int(counts.group(1))) * int(cluster.group(1)) if cluster and counts else None
    lost = sum(int(x) for x in re.findall(r"(\d+) unused clusters", out))
    return r.returncode == 0 and "Free cluster summary" not in out, free, lost, out
