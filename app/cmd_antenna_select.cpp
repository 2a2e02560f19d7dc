/*
 * Takes exactly one word, makes pin 0 of the expander an output by clearing its configuration bit,
 * then drives it high for 1 or low for 0; the mask 0x01 keeps the other pins.
 */
#include "app/cmd_antenna_select.h"

#include "app/cmd_gpio_pca9554a.h"

int cmd_antenna_select(cli_instance_t* cli, const char*, char* argv[], int argc) {
    // Only the first character counts: "10" selects FAKRA.
    const char c = argc == 1 && argv[0] ? argv[0][0] : '\0';
    if (c != '0' && c != '1') {
        app_cli_print(cli, "Usage : \n\tantenna_select <index>\n\t<index> 0:MMCX 1:FAKRA\n\tExample : antenna_select 1\n");
        return -1;
    }
    pca9554a_set_dir(kPca9554aAddress, 0x01, 0x00);
    pca9554a_set_val(kPca9554aAddress, 0x01, c == '1' ? 0x01 : 0x00);
    app_cli_print(cli, c == '1' ? "Internal GPS select FAKRA antenna\n" : "Internal GPS select MMCX antenna\n");
    return 0;
}
