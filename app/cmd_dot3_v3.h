// The 1609.3 test commands of the console: a test handle with two listener threads ("dot3_event",
// "dot3_wsm"), provider, user, channel and WSM services by hand, bursts of short messages and the
// service tables. Handlers take the shell's arguments (instance, command, words, count); a wrong
// count prints the usage and returns 1.
#pragma once

#include "libcli/cli.h"

int cmd_dot3_test_init(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_dot3_test_exit(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_dot3_provider_serv_create(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_dot3_provider_serv_change(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_dot3_provider_serv_delete(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_dot3_user_serv_create(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_dot3_user_serv_delete(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_dot3_channel_serv_create(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_dot3_channel_serv_delete(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_dot3_wsm_serv_create(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_dot3_wsm_serv_delete(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_dot3_wsm_send(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_dot3_show_mib(cli_instance_t* cli, const char* command, char* argv[], int argc);
// Not registered: prints the WSA configuration's advertiser identifier through a handle of its own.
int cmd_dot3_wsa_cfg_show(cli_instance_t* cli, const char* command, char* argv[], int argc);
