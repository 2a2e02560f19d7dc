// The application's entry point, called last by the system initialisation: it starts the
// application-side services in their order and registers the application's commands on the
// console instance.
#pragma once

#include "libcli/cli.h"

void tarvel_user_init();

// The console commands in registration order.
struct app_command {
    const char* command;
    int (*handler)(cli_instance_t* cli, const char* command, char* argv[], int argc);
    const char* help;
};
extern const app_command app_commands[];
extern const unsigned app_command_count;
