/* The runtime's memory hooks for the stand-alone converter: the host heap. */
#include <stdlib.h>

void *tx_alloc(size_t nmemb, size_t size) { return calloc(nmemb, size); }
void *tx_alloc_M(size_t size) { return malloc(size); }
void *tx_realloc(void *ptr, size_t size) { return realloc(ptr, size); }
void tx_freemem(void *ptr) { free(ptr); }
