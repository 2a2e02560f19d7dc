// The NMEA UDP mirror on the trusted IP instance, with socat as the receiving host: the boot
// parameter's refusals (absent, bad address, port 65535) leave the link without observers; with
// port 65534 received blocks go to 65534 and written ones to 65535; a 300-byte block goes out
// whole and a 301-byte one is dropped with a log line.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "net_unit.h"
#include "nmea/nmea_udp_forward.h"
#include "sim_cpu.h"
#include "sim_ip.h"
#include "tarvel/net/net_ip.h"
#include "tx_api.h"

namespace {

// socat receiving one datagram on 127.0.0.1:`port`, in the background; it ends after that one.
class Receiver {
public:
    explicit Receiver(int port) {
        sim::cpu::OffCpu off;
        p_ = popen(("timeout 20 socat -u UDP-RECVFROM:" + std::to_string(port) + ",bind=127.0.0.1 -").c_str(), "r");
        usleep(300 * 1000);   // bound
    }
    std::string datagram() {
        sim::cpu::OffCpu off;
        std::string out;
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p_)) > 0) out.append(buf, n);
        pclose(p_);
        return out;
    }

private:
    FILE* p_;
};

TEST(NmeaUdpForward, BootParameterAndDatagrams) {
    net_unit::boot({"ipaddr=127.0.0.2", "netmask=255.0.0.0", "gatewayip=127.0.0.1"});
    sim::ip::port_offset_set(0);   // the mirror's ports are the host's own
    net_unit::syslog_start(7);
    ASSERT_EQ(sys_init_trusted_ip(), 0);
    nmea_io_t io = NMEA_IO_INIT;
    io.fd = 3;   // an open link: the mirror only installs its observers on it

    struct Refusal {
        const char* param;
        vltr_rc_t rc;
        const char* log;
    } refusals[] = {
        {nullptr, VLTR_ERR_INVALID_ARG, nullptr},   // the parameter store's code
        {"nmea_over_udp=127.0.0.300", VLTR_ERR_INVALID_ARG, "Parsing IPv4 address failed (rc=2)"},
        {"nmea_over_udp=127.0.0.1:65535", VLTR_ERR_INVALID_ARG, "NMEA UDP port 65535 leaves no output port"},
    };
    for (const Refusal& r : refusals) {
        std::vector<std::string> params = {"ipaddr=127.0.0.2", "netmask=255.0.0.0", "gatewayip=127.0.0.1"};
        if (r.param) params.push_back(r.param);
        net_unit::params_set(params);
        EXPECT_EQ(nmea_udp_forward_init(&io, nullptr), r.rc) << (r.param ? r.param : "absent");
        EXPECT_EQ(io.input_callback, nullptr);
        EXPECT_EQ(io.output_callback, nullptr);
        const std::string log = net_unit::console();
        if (r.log) {
            EXPECT_NE(log.find(r.log), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("nmea_udp_forward"), std::string::npos) << log;
        }
    }

    net_unit::params_set({"ipaddr=127.0.0.2", "netmask=255.0.0.0", "gatewayip=127.0.0.1", "nmea_over_udp=127.0.0.1:65534"});
    ASSERT_EQ(nmea_udp_forward_init(&io, nullptr), VLTR_OK);
    EXPECT_EQ(io.input_callback, nmea_udp_forward_copy);
    EXPECT_EQ(io.output_callback, nmea_udp_forward_copy);
    EXPECT_NE(net_unit::console().find("Streaming NMEA RX to port 65534, TX to 65535"), std::string::npos);
    EXPECT_EQ(nmea_udp_forward_init(&io, nullptr), VLTR_ERR_UNSPECIFIED);

    struct Block {
        size_t size;
        nmea_io_direction_t direction;
        int port;
        bool sent;
    } blocks[] = {
        {300, NMEA_IO_DIRECTION_INPUT, 65534, true},
        {40, NMEA_IO_DIRECTION_OUTPUT, 65535, true},
        {301, NMEA_IO_DIRECTION_INPUT, 65534, false},
    };
    for (const Block& b : blocks) {
        SCOPED_TRACE(b.size);
        const std::string data(b.size, char('A' + b.size % 26));
        Receiver receiver(b.port);
        io.output_callback(data.data(), data.size(), b.direction);
        if (!b.sent) {
            // A short block behind it shows the long one never went out.
            io.output_callback("$GPTXT*00\r\n", 11, b.direction);
        }
        EXPECT_EQ(receiver.datagram(), b.sent ? data : std::string("$GPTXT*00\r\n"));
        if (!b.sent) {
            EXPECT_NE(net_unit::console().find("NMEA data size 301 is too large"), std::string::npos);
        }
    }
}

}  // namespace
