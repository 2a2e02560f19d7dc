// The product's application: a plain reference to the reference application's entry, so that
// the product links it (the start-up's last step calls it through a weak reference).
#include "app/user_init.h"

[[gnu::used]] void (*const tarvel_product_entry)() = tarvel_user_init;
