/*
 * Times the 1609.2 library's certificate, encode and decode calls on random messages. The command
 * parses its arguments into the shared settings, starts a worker thread and sleeps until the
 * worker sets the last flag. When signing is on, the worker first waits for a valid clock, clears
 * the credential stores and generates a certificate, whose handle feeds the encodes that follow.
 * Each round then encodes a message and decodes the result, and the first failing call ends the
 * run. The command finally terminates and deletes the thread, so its control block and stack can
 * serve the next run.
 */
#include "app/cmd_test_us_sec.h"

#include <sys/time.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "security/dot2/dot2_api.h"
#include "security/dot2/dot2_cmh.h"
#include "security/dot2/dot2_crypto.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/timer/time_of_day.h"
#include "tx_api.h"
#include "wave/dot3_api.h"
#include "wave/port/i_print.h"

// The WAVE stack's table view as a weak reference: the command's tests link without the stack.
int wme_mib_get(wme_mib_request* request) __attribute__((weak));

namespace {

constexpr long kDot2StartTime = 1072915238;   // 2004-01-01 00:00:38 UTC
// Integer division: a 500 us tick gives 2 ticks per millisecond, and the tick must not exceed 1 ms
// or every sleep here becomes 0 ticks.
constexpr ULONG kTicksPerMs = 1000 / TX_TICK_US;
constexpr size_t kBufferSize = 512;

// Shared by the command and the worker. The command writes the parameters before it creates the
// thread; after that the worker fills test_msg and raises sign_flag[2], which the command polls.
struct settings {
    uint32_t psid;
    uint32_t rounds;
    uint8_t sign_flag[3];   // sign, verify, done
    uint32_t test_msg_len;
    uint8_t test_msg[256];
};
settings g;

TX_THREAD sec_us_test_thread;
alignas(16) unsigned char sec_us_test_stack[4194304];

long now_us() {
    timeval tv{};
    fw::gettimeofday(&tv, nullptr);
    return tv.tv_sec * 1000000L + tv.tv_usec;
}

// Splits microseconds into whole milliseconds and a zero-padded remainder: 12045 us prints as
// "12.045 ms".
void print_time(const char* what, long start_us) {
    const long us = now_us() - start_us;
    fw::printf("%s: %ld.%03ld ms\n", what, us / 1000, us % 1000);
}

// The running services that sign with a handle the test is about to clear: each secured
// provider whose handle holds a certificate goes on signing under that number with whatever the
// handle holds next (the test's own certificate), which its peers do not accept.
void tell_lost_credentials() {
    // The weak symbol is null when the stack is not linked, and calling it would then jump to
    // address 0.
    if (!wme_mib_get) return;
    wme_mib_request request{};
    request.table = WME_MIB_PROVIDER;
    request.next = 1;
    request.index = -1;
    while (wme_mib_get(&request) == 0) {
        const ps_record& p = request.entry.provider;
        std::array<uint8_t, 32> hash{};
        // The continue goes back to the loop condition, which fetches the next entry through the
        // same request, so skipped providers do not end the walk.
        if (p.wsa_type != 1 || cmh_get_cert_hashid(p.cmh, hash.data()) != DOT2_OK) continue;
        fw::printf("test_us_sec: provider service %d (psid %d) loses its signing credential (cmh %d)\n",
                   int(request.index), int(p.psid), int(p.cmh));
    }
}

void test_thread_entry(ULONG) {
    uint32_t cmh = 0;
    bool go = true;
    // Without signing, this whole block is skipped and cmh stays 0; the encode still receives it,
    // together with a zero sign flag.
    if (g.sign_flag[0]) {
        bool told = false;
        // The comma expression reads the clock again before each comparison, so the loop ends
        // within about a second of the clock being set. The told flag keeps the message to one
        // line.
        for (timeval tv{}; fw::gettimeofday(&tv, nullptr), tv.tv_sec <= kDot2StartTime; tx_thread_sleep(1000 * kTicksPerMs)) {
            if (!told) fw::printf("Wait system time be after 1609.2 start time...\n");
            told = true;
        }
        // Must run before the two clears below, because it looks up the certificate behind each
        // provider's handle.
        tell_lost_credentials();
        cmh_clear_cert_cache();
        clear_pri_cell_array();
        static uint8_t cert[kBufferSize];
        uint32_t cert_len = sizeof cert;
        const long start = now_us();
        dot2_rc_t rc = dot2_generate_cert(g.psid, &cmh, &cert_len, cert);
        print_time("dot2_generate_cert", start);
        if (rc == DOT2_OK) {
            fw::printf("Generated cert (cmh %d):\n", int(cmh));
            dot2_demo_dump(cert, cert_len);
        } else {
            fw::printf("generate_cert(): %d, cmh %d\n", int(rc), int(cmh));
            // Skips the rounds but still reaches the done flag at the end; returning here would
            // leave the command polling forever.
            go = false;
        }
        if (g.psid == DOT2_PSID_BSM) dot2_set_attach_cert_interval_ms(450);
    }
    static uint8_t encoded[kBufferSize];
    static uint8_t payload[kBufferSize];
    for (uint32_t round = 1; go && round <= g.rounds; ++round) {
        tx_thread_sleep(100 * kTicksPerMs);
        for (uint32_t i = 0; i < g.test_msg_len; ++i) g.test_msg[i] = uint8_t(std::rand() % 256);
        fw::printf("Test msg (round %d):\n", int(round));
        dot2_demo_dump(g.test_msg, g.test_msg_len);
        // The request carries the capacity of the encoded buffer in; after the call, out_len gives
        // the length used for the dump and the decode.
        dot2_encode_req_t enc{cmh, g.sign_flag[0], g.test_msg_len, g.test_msg, 30000, sizeof encoded, encoded};
        long start = now_us();
        dot2_rc_t rc = dot2_encode_msg(g.psid, &enc);
        print_time("dot2_encode_msg", start);
        if (rc != DOT2_OK) {
            fw::printf("dot2_encode_msg(): %d\n", int(rc));
            break;
        }
        fw::printf("Encoded 1609.2 data:");
        dot2_demo_dump(encoded, enc.out_len);
        dot2_decode_req_t dec{};
        dec.verify = g.sign_flag[1];
        dec.in_len = enc.out_len;
        dec.in = encoded;
        dec.payload_len = sizeof payload;
        dec.payload = payload;
        start = now_us();
        rc = dot2_decode_msg(g.psid, &dec);
        print_time("dot2_decode_msg", start);
        if (rc != DOT2_OK) {
            fw::printf("dot2_decode_msg(): %d\n", int(rc));
            break;
        }
        fw::printf("Decoded 1609.2 data:");
        dot2_demo_dump(payload, dec.payload_len);
    }
    // Reached on success and after each failure above, since the loop leaves by break and not by
    // return.
    g.sign_flag[2] = 1;
}

}  // namespace

void dot2_demo_dump(const uint8_t* data, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        // The line break takes the place of the space at multiples of 16, so octet 16 starts a new
        // line without a leading blank.
        if (i && i % 16 == 0) fw::printf("\n");
        else if (i && i % 4 == 0) fw::printf(" ");
        fw::printf("%02x", data[i]);
    }
    fw::printf("\nlength = %d\n", int(length));
}

int cmd_test_us_sec(cli_instance_t*, const char*, char* argv[], int argc) {
    // The seed is the time in whole seconds, so two runs within the same second use the same
    // messages.
    std::srand(unsigned(now_us() / 1000000));
    if (argc < 5) {
        fw::printf("usage: test_us_sec <psid> <sign_flag> <verify_flag> <msg_len> <repeat>\n"
                   "<psid>: \tpsid to be encoded if <sign_flag> is set\n"
                   "<sign_flag>:\t0: not sign; 1: sign\n"
                   "<verify_flag>:\t0: only decode, not verify; 1: decode and verify\n"
                   "<msg_len>:\tlength of testing message, 1~256\n"
                   "<repeat>:\t# of testing rounds\n");
        return 0;
    }
    g.psid = uint32_t(i_atoi(argv[0]));
    g.sign_flag[0] = uint8_t(i_atoi(argv[1]));
    g.sign_flag[1] = uint8_t(i_atoi(argv[2]));
    const int64_t len = i_atoi(argv[3]);
    // Keeps the length within test_msg, which holds 256 octets: 256 is accepted, while 0 or 300
    // falls back to 100.
    g.test_msg_len = len >= 1 && len <= 256 ? uint32_t(len) : 100;
    g.rounds = uint32_t(i_atoi(argv[4]));
    g.sign_flag[2] = 0;
    // The worker runs on a static stack and control block, so only one run can exist at a time.
    // Its preemption threshold equals its priority, which leaves normal preemption in place.
    UINT rc = tx_thread_create(&sec_us_test_thread, "sec_us_test_thread", test_thread_entry, 0, sec_us_test_stack,
                               sizeof sec_us_test_stack, 40, 40, TX_NO_TIME_SLICE, TX_AUTO_START);
    if (rc != TX_SUCCESS) {
        fw::printf("tx_thread_create failed, trv=0x%lx\n", static_cast<unsigned long>(rc));
    } else {
        while (!g.sign_flag[2]) tx_thread_sleep(500 * kTicksPerMs);
    }
    if ((rc = tx_thread_terminate(&sec_us_test_thread)) != TX_SUCCESS)
        fw::printf("tx_thread_terminate failed, trv=0x%lx\n", static_cast<unsigned long>(rc));
    // ThreadX deletes only a completed or terminated thread, hence the terminate before it.
    if ((rc = tx_thread_delete(&sec_us_test_thread)) != TX_SUCCESS)
        fw::printf("tx_thread_delete failed, trv=0x%lx\n", static_cast<unsigned long>(rc));
    fw::printf("Dot2 demo thread was removed.\n");
    return 0;
}
