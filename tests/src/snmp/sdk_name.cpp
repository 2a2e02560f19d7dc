// The start-up's SDK name, which the description's first item reads.
extern const char tarvel_sdk_name[] = "sdk-test";
