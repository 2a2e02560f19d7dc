// The Bluetooth module's test hooks on a pty (sim_serial_bridge.h): a program test plays the
// connected peer by writing the pty's far end, and reads there every byte the module receives.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "sim_serial_bridge.h"
#include "sim_thread_name.h"

namespace sim::board {

bool bluetooth_link_open(BluetoothModule* module, const std::string& link, std::string* error) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        *error = "cannot make a pty";
        if (master >= 0) ::close(master);
        return false;
    }
    const std::string path = ::ptsname(master);
    // The far end stays open here too, so a test that closes it is no hang-up; raw, so nothing
    // written is echoed back.
    const int slave = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        *error = "cannot open " + path;
        ::close(master);
        return false;
    }
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    ::unlink(link.c_str());
    if (::symlink(path.c_str(), link.c_str()) != 0) {
        *error = "cannot link " + link + " to " + path;
        ::close(slave);
        ::close(master);
        return false;
    }
    // Bytes nobody reads are dropped rather than stopping the bridge.
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    module->receive_watch([master](uint8_t byte) { (void)!::write(master, &byte, 1); });
    // Lives as long as the process, as the module does.
    std::thread([module, master] {
        sim::host_thread_name("bt link");
        uint8_t buf[256];
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
            if (p.revents & (POLLHUP | POLLERR)) return;
            const long n = ::read(master, buf, sizeof buf);
            if (n > 0) module->peer_send(buf, size_t(n));
            else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) return;
        }
    }).detach();
    return true;
}

}  // namespace sim::board
