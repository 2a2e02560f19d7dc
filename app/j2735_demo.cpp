/*
 * Runs three console demonstrations for whichever message a j2735_demo_member describes, reaching
 * its codec, samples and texts through that struct's pointers. The loopback encodes a sample into
 * a heap frame and decodes the same frame into a second record; the transmitter encodes once and
 * sends that one WSM repeatedly; the receiver decodes arrivals until the member's stop flag is
 * raised. Records and frames come from one allocator tagged with the member's unit, and each exit
 * path has to hand them back. Once wme_init has succeeded, both radio commands must reach wme_exit
 * before they return.
 */
#include "app/j2735_demo.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/j2735/sample_alloc.h"
#include "j2735/j2735_common.h"
#include "j2735/node_list.h"
#include "tarvel/libc/fw_malloc.h"
#include "wave/dot3_api.h"
#include "wave/dot3_print.h"
#include "wave/port/linux_malloc.h"

namespace {

constexpr ULONG kTicksPerMs = 2;   // 500 us ticks
constexpr int kLongestInterval = 1000;
constexpr int kMostSends = 10000;

// The frame buffer of one call, from the member's allocator.
class frame_buffer {
public:
    // The allocation can fail and leave a null pointer, so callers test data() before use. The
    // unit pointer is kept, not the text, so the string must outlive the buffer.
    explicit frame_buffer(const char* unit)
        : unit_(unit), data_(static_cast<unsigned char*>(j2735_demo_calloc(unit, kJ2735DemoFrameSize, 1))) {}
    ~frame_buffer() { j2735_demo_free(unit_, data_); }
    // Two copies would free the same block twice.
    frame_buffer(const frame_buffer&) = delete;
    frame_buffer& operator=(const frame_buffer&) = delete;
    unsigned char* data() const { return data_; }

private:
    const char* unit_;
    unsigned char* data_;
};

int memory_fail(const j2735_demo_member& m) {
    dot3_printf("[%s] Error: MEMORY_ALLOCATE_FAIL\n", m.tag);
    return -MEMORY_ALLOCATE_FAIL;
}

// A zeroed record with a sample in it, or null after the allocation line (nothing kept).
void* sample_record(const j2735_demo_member& m, int (*fill)(void*)) {
    void* record = j2735_demo_calloc(m.unit, 1, m.record_size);
    // The record starts zeroed, so after a fill that stops part way command_free can tell the
    // parts that were taken from those that were not.
    if (record && fill(record) == 0) return record;
    if (record) m.command_free(record);
    // Keeps the allocation line to one print. When the record itself failed, the fill never ran
    // and the line is due here even for a member whose fills print it.
    if (!record || !m.fill_tells) memory_fail(m);
    return nullptr;
}

// Decodes at print level 1 into a fresh record and prints it; the codec's lines and the
// print-out come out as one run on the console. False after "decode error...".
bool decode_and_show(const j2735_demo_member& m, unsigned char* data, size_t size) {
    void* record = j2735_demo_calloc(m.unit, 1, m.record_size);
    dot3_print_hold hold;
    // Any nonzero result is a failure here, whereas the encoder's result counts as one when
    // negative.
    if (m.decode(record, data, size, 1) != 0) {
        if (record) m.layer_free(record);
        dot3_puts("decode error...");
        return false;
    }
    m.show(record);
    m.layer_free(record);
    return true;
}

void transmit_usage(const j2735_demo_member& m) {
    dot3_print_hold hold;
    dot3_printf("tx%s <psid> <data_rate> <tx_power> <dest_mac> <interval> <num>\n", m.form);
    for (const char* line : {"-- usage --", "<psid> psid of sending WSMV2 packets, 1 - 127",
                             "<data_rate> data rate of sending WSMV2 packets, 6 9 12 18 24 36 48 54",
                             "<tx_power> tx power level of sending WSMV2 packets, 12- 25, unit:dBm",
                             "<dest_mac> peer mac address of sending WSMV2 packets, format: XX:XX:XX:XX:XX:XX",
                             "<interval> the interval of sending packets, 0 - 1000, unit:ms",
                             "<num> the number of sending packets, 1 - 10000", "-- example --"})
        dot3_puts(line);
    dot3_printf("tx%s 123 6 18 FF:FF:FF:FF:FF:FF 1000 2\n", m.form);
}

void receive_usage(const j2735_demo_member& m) {
    dot3_print_hold hold;
    dot3_printf("rx%s <psid>\n", m.form);
    for (const char* line : {"-- usage --", "<psid> psid of sending WSM packets, 1 - 127", "-- example --"})
        dot3_puts(line);
    dot3_printf("rx%s 123\n", m.form);
}

}  // namespace

void* j2735_demo_calloc(const char* unit, size_t count, size_t size) {
    return j2735_demo::sample_calloc(count, size, unit);
}

void j2735_demo_free(const char* unit, void* block) {
    // Skipping null lets owners free without a test, as frame_buffer does after a failed
    // allocation.
    if (block) __linux_free(block, "linux_free", unit, 35);
}

void j2735_demo_alloc_fail_at(unsigned n) { j2735_demo::sample_alloc_fail_at(n); }

void j2735_demo_set_text(char* field, size_t size, const char* text) { j2735_demo::sample_text(field, size, text); }

// A text goes out in chunks: one formatted print holds at most 511 characters, and a text
// field (an RTCM message) may hold 1,023.
void j2735_demo_show_text(const char* prefix, const char* field, const char* text, size_t size) {
    // Stays below the limit of one formatted print: a text of 600 characters goes out as 256, 256
    // and 88.
    constexpr size_t kChunk = 256;
    // The line is built from several prints, so the hold has to span them all.
    dot3_print_hold hold;
    dot3_printf("%s%s = ", prefix, field);
    // strnlen stops at the field's size, so a field filled to its last byte needs no terminator.
    // An empty text skips the loop and leaves the bare "name = " line.
    for (size_t at = 0, length = strnlen(text, size); at < length; at += kChunk)
        dot3_printf("%.*s", static_cast<int>(std::min(kChunk, length - at)), text + at);
    dot3_printf("\n");
}

void j2735_demo_show_node_xy(const char* prefix, const node_offset_pointXY_str& node) {
    // Maps choice n to entry n - 1, so choice 3 reads xy[2], which is node_xy3. The range test
    // below must come before the indexing.
    const std::array<const node_xy_item*, 6> xy = {&node.node_xy1, &node.node_xy2, &node.node_xy3,
                                                   &node.node_xy4, &node.node_xy5, &node.node_xy6};
    if (node.choice >= 1 && node.choice <= 6) {
        dot3_printf("%snode_xy%d.x = %d\n", prefix, node.choice, xy[node.choice - 1]->x);
        dot3_printf("%snode_xy%d.y = %d\n", prefix, node.choice, xy[node.choice - 1]->y);
    } else if (node.choice == NODE_OFFSET_POINTXY_LATLON) {
        dot3_printf("%snode_lat_lon.lon = %li\n", prefix, static_cast<long>(node.node_lat_lon.lon));
        dot3_printf("%snode_lat_lon.lat = %li\n", prefix, static_cast<long>(node.node_lat_lon.lat));
    }
}

// Returns 0, -MEMORY_ALLOCATE_FAIL when the frame or the sample could not be allocated, or -1 when
// encoding or decoding failed. The two records are not compared; the print-out is what shows
// whether the values survived.
int j2735_demo_loopback(const j2735_demo_member& m) {
    dot3_printf("Start J2735R63 %s test!\n", m.tag);
    frame_buffer buf(m.unit);
    if (!buf.data()) return memory_fail(m);
    void* record = sample_record(m, m.fill_loopback);
    if (!record) return -MEMORY_ALLOCATE_FAIL;
    // The member's text is itself the format, so it must hold exactly one int conversion.
    dot3_printf(m.loop_count, 1);
    size_t length = 0;
    int rc;
    {
        // The inner scope ends this hold before decode_and_show takes its own.
        dot3_print_hold hold;
        rc = m.encode(record, buf.data(), kJ2735DemoFrameSize, &length, 1);
        if (rc < 0) dot3_printf("%s encode fail...\n", m.word);
    }
    // Released before rc is tested, so success and failure share one release.
    m.command_free(record);
    if (rc < 0) return -1;
    // The decoder gets the whole 2048-byte frame, not length, so it has to find the message's end
    // from the encoding itself.
    if (!decode_and_show(m, buf.data(), kJ2735DemoFrameSize)) return -1;
    tx_thread_sleep(10);
    dot3_puts(m.loop_done);
    return 0;
}

int j2735_demo_encode_sample(const j2735_demo_member& m, unsigned char* buf, size_t size, size_t* length) {
    void* record = sample_record(m, m.fill_transmit);
    if (!record) return -MEMORY_ALLOCATE_FAIL;
    int rc;
    {
        dot3_print_hold hold;
        dot3_printf("\n%s Encode Data:\n", m.tag);
        // Shown before encoding, so the values are on the console even when the encoder rejects
        // them.
        m.show(record);
        rc = m.encode(record, buf, size, length, 1);
        if (rc < 0) dot3_printf("%s encode fail...\n", m.word);
    }
    m.command_free(record);
    return rc < 0 ? -1 : 0;
}

// argv starts at the first argument, not at the command word. Returns 1 after printing the usage
// and 0 otherwise; radio and encoding failures are told on the console alone.
int j2735_demo_transmit(const j2735_demo_member& m, char* argv[], int argc) {
    if (argc != 6) {
        transmit_usage(m);
        return 1;
    }
    auto wsm = fw::make_unique<out_wsm>();
    wsm->psid = static_cast<uint32_t>(std::atoi(argv[0]));
    wsm->data_rate = static_cast<uint8_t>(std::atoi(argv[1]));
    wsm->txpwr_level = static_cast<int8_t>(std::atoi(argv[2]));
    // %x stores an unsigned int, so the octets are parsed wide and narrowed when copied into
    // dest_mac.
    std::array<unsigned, 6> mac{};
    if (std::sscanf(argv[3], "%2x:%2x:%2x:%2x:%2x:%2x\n", &mac[0], &mac[1], &mac[2], &mac[3], &mac[4], &mac[5]) !=
        6) {
        dot3_puts("peerMacAddress invalid...");
        return 0;
    }
    // The usage's ranges, whole: nothing is wrapped into range.
    const int interval = std::atoi(argv[4]);
    const int count = std::atoi(argv[5]);
    // Checked before wme_init, so a rejected command has no handle to close.
    if (interval < 0 || interval > kLongestInterval || count < 0 || count > kMostSends) {
        transmit_usage(m);
        return 1;
    }
    wme_handle_t handle = 0;
    if (int rc = wme_init(&handle); rc != 0) {
        dot3_printf("wme_init = %d\n", rc);
        return 0;
    }
    dot3_printf("wme_init success, handle = %d\n", handle);
    wsm->radio_number = 1;
    wsm->channel_number = 178;
    for (size_t i = 0; i < mac.size(); ++i) wsm->dest_mac[i] = static_cast<uint8_t>(mac[i]);
    wsm->extensions.channel = wsm->extensions.rate = wsm->extensions.power = 1;

    size_t length = 0;
    {
        // The scope returns the frame to the allocator before the send loop, which needs only the
        // copy in wsm.
        frame_buffer buf(m.unit);
        if (!buf.data()) {
            memory_fail(m);
            wme_exit(&handle);
            return 0;
        }
        if (j2735_demo_encode_sample(m, buf.data(), kJ2735DemoFrameSize, &length) != 0) {
            wme_exit(&handle);
            return 0;
        }
        // The frame may be larger than a WSM's data area, so this test must stay ahead of the
        // memcpy and the 16-bit length.
        if (length > kWsmDataSize) {
            dot3_printf("%s frame of %zu bytes is too long for a WSM (at most %zu)\n", m.word, length, kWsmDataSize);
            wme_exit(&handle);
            return 0;
        }
        std::memcpy(wsm->data, buf.data(), length);
        wsm->length = static_cast<uint16_t>(length);
    }
    for (int sent = 1; sent <= count; ++sent) {
        if (int rc = wme_wsm_send(&handle, wsm.get()); rc != 0) {
            dot3_printf("wsm_send = %d\n", rc);
            wme_exit(&handle);
            return 0;
        }
        if (m.counted_sends)
            dot3_printf("wsm_send success count: %d\n", sent);
        else
            dot3_puts("wsm_send success");
        // An interval of 1000 ms sleeps 2000 ticks. The last send is followed by a sleep too, so
        // two sends at 1000 ms take about 2 s; 0 sends back to back.
        if (interval) tx_thread_sleep(static_cast<ULONG>(interval) * kTicksPerMs);
    }
    wme_exit(&handle);
    dot3_puts(m.tx_done);
    return 0;
}

// Returns 1 after the usage, -1 when a received packet would not decode, and 0 otherwise, failed
// set-up included.
int j2735_demo_receive(const j2735_demo_member& m, char* argv[], int argc) {
    if (argc != 1) {
        receive_usage(m);
        return 1;
    }
    // "?" is not a usage request here: atoi makes it PSID 0.
    const wsm_info request{0, static_cast<uint32_t>(std::atoi(argv[0]))};
    wme_handle_t handle = 0;
    if (int rc = wme_init(&handle); rc != 0) {
        dot3_printf("wme_init = %d\n", rc);
        return 0;
    }
    dot3_printf("wme_init success, handle = %d\n", handle);
    uint16_t index = 0;
    if (int rc = wme_wsm_serv_create(&handle, &index, &request); rc < 0) {
        dot3_printf("wme_wsm_service = %d\n", rc);
        wme_exit(&handle);
        return 0;
    }
    dot3_puts("wme_wsm_service success");
    dot3_puts("waiting 5s to recv wsm packets");

    int result = 0;
    // Clears what an earlier run left. It must precede the timer's creation, or an expiry could be
    // wiped out and the loop would not end.
    m.stop->store(0);
    TX_TIMER window{};
    // The timer starts at once, first expires after the window and then again on every tick until
    // it is deleted, so the stop routine must bear repeated calls.
    if (UINT rc = tx_timer_create(&window, nullptr, m.stop_func, 0, kJ2735DemoWindowTicks, 1, TX_AUTO_ACTIVATE);
        rc != TX_SUCCESS) {
        dot3_printf("tx_timer_create = %u\n", rc);
        // With no timer nothing would raise the flag; setting it here skips the loop and goes
        // straight to the clean-up.
        m.stop->store(1);
    }
    auto wsm = fw::make_unique<in_wsm>();
    // The flag is read between waits, so a wait begun just before the 5 s expiry can stretch the
    // command to about 5.5 s.
    while (m.stop->load() == 0) {
        if (int rc = wme_wsm_recv(&handle, wsm.get(), kJ2735DemoRecvTicks); rc != 0) {
            dot3_printf("wsm_recv = %d\n", rc);
            continue;
        }
        dot3_puts("wsm_recv success");
        dot3_printf("wsm data len = %d\n", wsm->length);
        if (!decode_and_show(m, wsm->data, wsm->length)) {
            result = -1;
            // Leaves the loop rather than the function, so the service, timer and handle are still
            // released.
            break;
        }
    }
    if (int rc = wme_wsm_serv_delete(&handle, index); rc == 0)
        dot3_puts("wme_wsm_service to del success");
    else
        dot3_printf("wme_wsm_service = %d\n", rc);
    // The timer block is on this stack frame, and ThreadX keeps it linked until it is deleted, so
    // this must happen before returning.
    tx_timer_delete(&window);
    wme_exit(&handle);
    return result;
}
