// The MAC adapter: device entries, the channel-number table and the channel plan.
#include "wave/dot3_mac.h"

#include <algorithm>
#include <array>

#include "tarvel/libc/fw_libc.h"
#include "wave/dot3_octets.h"
#include "wave/dot3_print.h"
#include "wave/dot3_tables.h"
#include "wave/dot3_wsa.h"

namespace {

// Three entries per radio, at radio index * 3 + mode entry: entry 4 is the second radio's CCH
// interval.
constexpr int kEntries = 6;
constexpr int kMaxChannel = 184;
enum : uint8_t { MARK_CHANGED = 0, MARK_UNCHANGED = 1, MARK_START = 2 };

constexpr dev_info init_dev_info = {kNoChannel, 12, 20, 0, {{9, 4, 10}, {6, 4, 10}, {2, 2, 3}, {3, 3, 4}}};
std::array<dev_info, kEntries> devices;

// Operating class by channel number: 0 for "none" (0, 170), 17 and 18 for the 10 and 20 MHz
// channels, -1 for every other channel.
struct class_row {
    int op_class;
    std::array<uint8_t, 22> channels;
    // Rows shorter than 22 are padded with zeros; the count keeps the search off the padding.
    size_t count;
};
constexpr std::array<class_row, 3> channel_classes = {{
    {0, {0, 170}, 2},
    {17, {147, 149, 151, 153, 155, 156, 157, 159, 161, 163, 164, 165, 167, 168, 169, 172, 174, 176, 178, 180, 182, 184},
     22},
    {18, {173, 175, 181, 183}, 4},
}};

// Both radios start at the free priority, so any claim of 0 to 63 displaces even the control
// channel that radio 1 starts on.
constexpr chan_plan kInitialPlan[2] = {
    {{kControlChannel, kControlChannel}, {kFreePriority, kFreePriority}, {MODE_BOTH, MODE_BOTH}, {0, 0}},
    {{kNoChannel, kNoChannel}, {kFreePriority, kFreePriority}, {MODE_BOTH, MODE_BOTH}, {0, 0}},
};
chan_plan ctable[2] = {kInitialPlan[0], kInitialPlan[1]};

// Slot 0 is enough to tell: chan_plan_claim sets MODE_BOTH in both slots together and removes it
// from both together.
bool continuous(const chan_plan& p) { return p.mode[0] == MODE_BOTH; }

void slot_set(chan_plan* p, int slot, uint8_t channel, uint8_t priority, uint8_t mode) {
    p->channel[slot] = channel;
    p->priority[slot] = priority;
    p->mode[slot] = mode;
}

// Reports a channel of radio index r to the three tables.
void channel_changed(int action, int r, uint8_t channel, uint8_t mode) {
    const auto radio = static_cast<uint8_t>(r + 1);
    psentry_channel_changed(action, radio, channel, mode);
    usentry_channel_changed(action, radio, channel, mode);
    csentry_channel_changed(action, radio, channel, mode);
}

// Ends (channel 170) or starts a channel on the entry of radio index r and a mode.
void entry_set(int r, int mode_entry, uint8_t channel) {
    dev_info info = init_dev_info;
    info.channel_number = channel;
    mac_device_set(r * 3 + mode_entry, &info);
}

// The device entry of each plan mode: continuous 0, CCH interval 1, SCH interval 2.
constexpr int entry_of_mode(uint8_t mode) { return mode == MODE_BOTH ? 0 : mode == MODE_CCH ? 1 : 2; }
constexpr std::array<const char*, 3> mode_names = {"CCH", "SCH", "BOTH"};

}  // namespace

// Gives 0 for the "none" channels 0 and 170, so a caller that needs a real channel must test for a
// result above 0, while mac_device_set tests only for below 0 and can thus end a channel.
int mac_channel_validate(int channel) {
    if (channel < 0 || channel > kMaxChannel) return -1;
    for (const class_row& row : channel_classes)
        if (std::find(row.channels.begin(), row.channels.begin() + row.count, channel) != row.channels.begin() + row.count)
            return row.op_class;
    return -1;
}

// A lower number is stronger, and a tie leaves the holder in place. Every win makes the sorted
// pair of priorities smaller, so repeated claims cannot go round in circles.
bool chan_plan_claim(chan_plan* p, uint8_t channel, uint8_t priority, uint8_t mode) {
    const bool both_weaker = p->priority[0] > priority && p->priority[1] > priority;
    switch (mode) {
    case MODE_BOTH:
        // A continuous claim needs both halves: against slots at 10 and 64, priority 20 loses
        // because the first slot is stronger.
        if (!both_weaker) return false;
        slot_set(p, 0, channel, priority, MODE_BOTH);
        slot_set(p, 1, channel, priority, MODE_BOTH);
        return true;
    case MODE_CCH:
        // Splits a continuous plan. With both slots at 64, a CCH claim of priority 20 leaves slot
        // 0 at 20 and slot 1 empty at 64, open to any SCH claim. The continuous service that held
        // the radio loses both halves.
        if (p->mode[0] == MODE_BOTH && both_weaker) {
            slot_set(p, 0, channel, priority, MODE_CCH);
            slot_set(p, 1, kNoChannel, kFreePriority, MODE_SCH);
            return true;
        }
        if (p->mode[0] == MODE_CCH && p->priority[0] > priority) {
            slot_set(p, 0, channel, priority, MODE_CCH);
            return true;
        }
        return false;
    case MODE_SCH:
        // The mirror case: the SCH claim takes slot 1 and frees slot 0 for CCH claims.
        if (p->mode[1] == MODE_BOTH && both_weaker) {
            slot_set(p, 1, channel, priority, MODE_SCH);
            slot_set(p, 0, kNoChannel, kFreePriority, MODE_CCH);
            return true;
        }
        if (p->mode[1] == MODE_SCH && p->priority[1] > priority) {
            slot_set(p, 1, channel, priority, MODE_SCH);
            return true;
        }
        return false;
    default:
        return false;
    }
}

int mac_device_set(int entry, const dev_info* info) {
    const uint8_t channel = info->channel_number;
    dot3_printf("dev_id = %d, channel = %d\n", entry, channel);
    if (entry < 0 || entry >= kEntries) return -NO_DEVICE;
    if (mac_channel_validate(channel) < 0) return -NO_CHANNEL;
    // The radio is set first; when it refuses, the device entries keep their former state.
    if (wave_device_set(entry, channel) != VLTR_OK) return -NO_CHANNEL;
    devices[entry].channel_number = channel;
    const int first = entry - entry % 3;
    // Continuous and interval entries of a radio exclude each other. Setting entry 3 clears 4 and
    // 5; setting entry 5 clears 3 and leaves 4. This also holds when the channel set is "none", so
    // old entries must be ended before new ones start.
    if (entry % 3 == 0) {
        devices[first + 1].channel_number = kNoChannel;
        devices[first + 2].channel_number = kNoChannel;
    } else {
        devices[first].channel_number = kNoChannel;
    }
    return 0;
}

int mac_device_get(int entry, dev_info* info) {
    if (entry < 0 || entry >= kEntries) return -NO_DEVICE;
    // A null info only asks whether the entry exists.
    if (info) *info = devices[entry];
    return 0;
}

int mac_init(wave_rx_hook hook) {
    devices.fill(init_dev_info);
    ctable[0] = kInitialPlan[0];
    ctable[1] = kInitialPlan[1];
    dev_info info = init_dev_info;
    info.channel_number = kControlChannel;
    // Brings the radio in line with kInitialPlan: entry 0 is radio 1 in continuous mode. The
    // receive hook follows last, once the entries and the plan are reset.
    if (mac_device_set(0, &info) != 0) {
        fw::debug_printf("Dot3: mac init phy0 failure\n");
        return -1;
    }
    if (wave_reg_rx(hook) != 0) {
        fw::debug_printf("Dot3: mac register wsm recv callback failure\n");
        return -1;
    }
    return 0;
}

void mac_exit() { wave_unreg_rx(); }

vltr_rc_t mac_packet_xmit(wave_frame* frame) { return wave_frame_xmit(frame); }

// Returns a copy; any number other than 2 gives the plan of radio 1.
chan_plan mac_plan_get(uint8_t radio) { return ctable[radio == 2 ? 1 : 0]; }

void mac_channel_reschedule() {
    // 1, 2: the claims of the three tables on a fresh plan until a round changes nothing.
    chan_plan work[2] = {kInitialPlan[0], kInitialPlan[1]};
    // One round is not enough: a later claim can split a continuous plan and free a half that a
    // service already refused in this round can now take.
    for (;;) {
        bool changed = psentry_set_channel_table(work);
        // The call stands left of the || so that it runs even when changed is already true; the
        // other way round a table's claims would be skipped.
        changed = usentry_set_channel_table(work) || changed;
        changed = csentry_set_channel_table(work) || changed;
        if (!changed) break;
    }
    for (int r = 0; r < 2; ++r) {
        chan_plan& cur = ctable[r];
        chan_plan& w = work[r];
        // 3: what stays.
        cur.mark[0] = cur.mark[1] = w.mark[0] = w.mark[1] = MARK_CHANGED;
        // Example: radio 1 is continuous on 178 and the new plan is CCH 178 with SCH 172. The
        // channel is the same but the mode is not, so nothing is kept: entry 0 ends, then entries
        // 1 and 2 start.
        const bool both_continuous = continuous(cur) && continuous(w);
        if (cur.channel[0] == w.channel[0] && both_continuous) {
            cur.mark[0] = cur.mark[1] = w.mark[0] = w.mark[1] = MARK_UNCHANGED;
        } else if (cur.channel[0] == w.channel[0] && cur.mode[0] == MODE_CCH && w.mode[0] == MODE_CCH) {
            cur.mark[0] = w.mark[0] = MARK_UNCHANGED;
        }
        if (!both_continuous && cur.channel[1] == w.channel[1] && cur.mode[1] == MODE_SCH && w.mode[1] == MODE_SCH)
            cur.mark[1] = w.mark[1] = MARK_UNCHANGED;
        // A kept slot may now belong to a service of another priority; it takes that over without
        // the radio being touched.
        for (int s = 0; s < 2; ++s)
            if (cur.mark[s] == MARK_UNCHANGED) cur.priority[s] = w.priority[s];
        // 4: end what goes.
        for (int s = 0; s < (continuous(cur) ? 1 : 2); ++s) {
            // A continuous plan holds the same channel in both slots, so the loop visits slot 0
            // alone and ends the channel once.
            if (cur.mark[s] == MARK_UNCHANGED || cur.channel[s] == kNoChannel) continue;
            dot3_printf("index = %d, channel %d %s delete\n", r, cur.channel[s], mode_names[cur.mode[s]]);
            entry_set(r, entry_of_mode(cur.mode[s]), kNoChannel);
            // Action 1 reports an ended channel, 0 an assigned one. It must come before step 5
            // overwrites the old channel and mode.
            channel_changed(1, r, cur.channel[s], cur.mode[s]);
        }
        // 5: take what is new.
        for (int s = 0; s < 2; ++s) {
            if (w.mark[s] == MARK_UNCHANGED) continue;
            slot_set(&cur, s, w.channel[s], w.priority[s], w.mode[s]);
            cur.mark[s] = MARK_START;
        }
        // 6: start it.
        for (int s = 0; s < (continuous(cur) ? 1 : 2); ++s) {
            // The loop bound is now that of the new plan, as cur was overwritten in step 5. Empty
            // slots have nothing to start.
            if (cur.mark[s] != MARK_START || cur.channel[s] == kNoChannel) continue;
            dot3_printf("index = %d, channel %d %s add\n", r, cur.channel[s], mode_names[cur.mode[s]]);
            entry_set(r, entry_of_mode(cur.mode[s]), cur.channel[s]);
        }
    }
    // 7: every channel of the plan is assigned; the tables tell only entries not yet assigned.
    for (int r = 0; r < 2; ++r) {
        const chan_plan& cur = ctable[r];
        for (int s = 0; s < (continuous(cur) ? 1 : 2); ++s)
            if (cur.channel[s] != kNoChannel) channel_changed(0, r, cur.channel[s], cur.mode[s]);
    }
}

// Counts in the order, and with the same skipping of empty entries, in which mac_set_channel_info
// writes its instances, so the two must change together. With 178, 172 and 180 in entries 1, 2 and
// 3, channel 180 gives 3. A channel active on both radios gives the first position.
int mac_get_channel_index(uint8_t channel) {
    int position = 0;
    for (const dev_info& d : devices) {
        if (d.channel_number == kNoChannel) continue;
        ++position;
        if (d.channel_number == channel) return position;
    }
    return 0;
}

namespace {

// Six fixed octets plus three for the channel-access element; the room check uses this size even
// when that element is left out.
constexpr size_t kChannelInfoSize = 9;
// The channel-access value of each entry of a radio: continuous 0, CCH interval 2, SCH interval 1.
constexpr std::array<uint8_t, 3> access_of_entry = {0, 2, 1};

}  // namespace

// On 0 the buffer may hold some instances and the counter may already be raised, so the caller
// must discard both. The counter is added to, not set.
size_t mac_set_channel_info(uint8_t* buf, size_t offset, size_t size, uint8_t* counter, int, int access) {
    octet_writer w(buf, size, offset);
    for (int e = 0; e < kEntries; ++e) {
        const dev_info& d = devices[e];
        if (d.channel_number == kNoChannel) continue;
        if (w.left() <= kChannelInfoSize) return 0;
        const int op_class = d.channel_number > kMaxChannel ? 0xFF : mac_channel_validate(d.channel_number);
        w.u8(static_cast<uint8_t>(op_class));
        w.u8(d.channel_number);
        w.u8(d.tx_power);
        // The top bit marks an adaptable rate, the lower seven hold the rate: 12 with the flag
        // gives 0x8C.
        w.u8(static_cast<uint8_t>((d.adaptable ? 0x80 : 0) | (d.data_rate & 0x7F)));
        w.u8(1);   // option octet: elements follow
        // The number of elements that follow.
        w.u8(access ? 1 : 0);
        if (access) {
            w.u8(ELEMENT_CHANNEL_ACCESS);
            w.u8(1);
            w.u8(access_of_entry[e % 3]);
        }
        if (!w.ok()) return 0;
        ++*counter;
    }
    return w.at();
}
