// The channel plan as a table of service sets: the console lines, the 1609.4 calls the
// stand-in records and the channel events, after each step.
#include <functional>

#include "tests/wave/wave_fixture.h"
#include "wave/dot3_mac.h"

namespace {

using call = v2x_standin::dot4_call;
// The expected record of a channel start: the last field is 0xFF for slot 3, which the plan lines
// call BOTH, and 0 for slots 1 (CCH) and 2 (SCH).
call start(int ifx, int channel, int slot) { return {true, ifx, channel, 1, slot, slot == 3 ? 0xFF : 0}; }
call end(int ifx, int channel) { return {false, ifx, channel, 1, 0, 0}; }

// The three event fields the table compares. Mode is 0 for CCH, 1 for SCH and 2 for BOTH; in the
// table, status 2 comes with a channel being added and 3 with one taken from a service that still
// exists.
struct event_seen {
    int status;
    int channel;
    int mode;
    bool operator==(const event_seen&) const = default;
};

// One action and all it may cause. The lists are compared whole and in order, so an empty list
// means that nothing of that kind may happen.
struct step {
    const char* what;
    std::function<int(wme_handle_t*, std::vector<uint16_t>&)> act;
    std::vector<std::string> lines;   // the plan's "index = ..." lines
    std::vector<call> calls;
    std::vector<event_seen> events;   // oldest first
};

provider_info provider(uint32_t psid, uint8_t radio, uint8_t channel, uint8_t access, uint8_t priority) {
    provider_info p{};
    p.wsa_type = 2;
    p.psid = psid;
    p.radio_number = radio;
    p.service_channel = channel;
    p.channel_access = access;
    p.priority = priority;
    p.repeat_rate = 1;
    return p;
}

// The returned function holds its own copy of the provider, because it runs long after the table
// is built. It appends the new index to the list, where delete_provider finds it again.
auto create_provider(provider_info p) {
    return [p](wme_handle_t* h, std::vector<uint16_t>& ix) {
        uint16_t i;
        int rc = wme_provider_serv_create(h, &i, &p);
        ix.push_back(i);
        return rc;
    };
}
// Here nth counts the creations of the case from 0, not the services still alive: deletes do not
// shorten the list, so the third provider stays number 2 after the first two are gone.
auto delete_provider(size_t nth) {
    return [nth](wme_handle_t* h, std::vector<uint16_t>& ix) { return wme_provider_serv_delete(h, ix[nth]); };
}
// The last field of channel_info picks the slot: 1 for CCH, 2 for SCH, 3 for both. Services in
// slots 1 and 2 can share a radio, as 180 and 182 do in the table, where adding 182 ends nothing.
auto create_channel(channel_info c) {
    return [c](wme_handle_t* h, std::vector<uint16_t>& ix) {
        uint16_t i;
        int rc = wme_channel_serv_create(h, &i, &c);
        ix.push_back(i);
        return rc;
    };
}
auto delete_channel(size_t nth) {
    return [nth](wme_handle_t* h, std::vector<uint16_t>& ix) { return wme_channel_serv_delete(h, ix[nth]); };
}

struct plan_case {
    const char* name;
    std::vector<step> steps;
};

// Steps within a case build on each other, so their order matters. In the second case the lower
// priority number wins: 174 with 3 displaces 172 with 5, and 176 with 9 changes nothing. Deleting
// 174 brings back 172, deleting 172 brings in 176, and only when no provider is left does 178
// return. Where a channel is replaced, the end call comes before the start call.
const std::vector<plan_case>& cases() {
    static const std::vector<plan_case> all = {
        {"a continuous provider replaces 178, its delete brings 178 back",
         {{"provider 172", create_provider(provider(1, 1, 172, 0, 5)),
           {"index = 0, channel 178 BOTH delete", "index = 0, channel 172 BOTH add"},
           {end(1, 178), start(1, 172, 3)},
           {{2, 172, 2}}},
          {"delete it", delete_provider(0),
           {"index = 0, channel 172 BOTH delete", "index = 0, channel 178 BOTH add"},
           {end(1, 172), start(1, 178, 3)},
           {}}}},   // the deleted provider hears nothing
        {"an SCH-interval provider splits the radio",
         {{"provider 172", create_provider(provider(1, 1, 172, 0, 5)),
           {"index = 0, channel 178 BOTH delete", "index = 0, channel 172 BOTH add"},
           {end(1, 178), start(1, 172, 3)},
           {{2, 172, 2}}},
          {"provider 174 SCH interval", create_provider(provider(2, 1, 174, 1, 3)),
           {"index = 0, channel 172 BOTH delete", "index = 0, channel 174 SCH add"},
           {end(1, 172), start(1, 174, 2)},
           {{3, 172, 2}, {2, 174, 1}}},
          {"a weaker provider changes nothing", create_provider(provider(3, 1, 176, 0, 9)), {}, {}, {}},
          {"delete 174", delete_provider(1),
           {"index = 0, channel 174 SCH delete", "index = 0, channel 172 BOTH add"},
           {end(1, 174), start(1, 172, 3)},
           {{2, 172, 2}}},
          {"delete 172", delete_provider(0),
           {"index = 0, channel 172 BOTH delete", "index = 0, channel 176 BOTH add"},
           {end(1, 172), start(1, 176, 3)},
           {{2, 176, 2}}},
          {"delete the last", delete_provider(2),
           {"index = 0, channel 176 BOTH delete", "index = 0, channel 178 BOTH add"},
           {end(1, 176), start(1, 178, 3)},
           {}}}},
        {"a CCH-interval channel service keeps slot 1 free",
         {{"channel 180 slot 1", create_channel({0, 5, 1, 180, 1}),
           {"index = 0, channel 178 BOTH delete", "index = 0, channel 180 CCH add"},
           {end(1, 178), start(1, 180, 1)},
           {{2, 180, 0}}},
          {"an SCH one joins it", create_channel({0, 6, 1, 182, 2}),
           {"index = 0, channel 182 SCH add"},
           {start(1, 182, 2)},
           {{2, 182, 1}}},
          {"the CCH one goes, the SCH one stays", delete_channel(0),
           {"index = 0, channel 180 CCH delete"},
           {end(1, 180)},
           {}}}},
        {"radio 2 is tuned by a channel service",
         {{"channel 172 on radio 2", create_channel({0, 5, 2, 172, 3}),
           {"index = 1, channel 172 BOTH add"},
           {start(2, 172, 3)},
           {{2, 172, 2}}},
          {"its delete leaves radio 2 without a channel", delete_channel(0),
           {"index = 1, channel 172 BOTH delete"},
           {end(2, 172)},
           {}}}},
    };
    return all;
}

TEST_F(WaveStack, ThePlanFollowsTheServices) {
    for (const plan_case& c : cases()) {
        SCOPED_TRACE(c.name);
        wme_handle_t h;
        ASSERT_EQ(wme_init(&h), 0);
        // Starts empty for each case, so the numbers given to the delete steps count from 0 again.
        std::vector<uint16_t> indexes;
        for (const step& s : c.steps) {
            SCOPED_TRACE(s.what);
            // Clearing the console and the recorded calls before the action leaves only this
            // step's effects to compare, without those of wme_init or earlier steps.
            test_console::clear();
            v2x_standin::reset();
            ASSERT_EQ(s.act(&h, indexes), 0);
            EXPECT_EQ(lines_with("index = "), s.lines);
            EXPECT_EQ(v2x_standin::calls(), s.calls);
            // Events arrive newest first, so each is put in front to get the table's order: {2,
            // 174, 1} is received before {3, 172, 2} but ends up behind it. Reading until none is
            // left also keeps them out of the next step.
            std::vector<event_seen> events;
            wme_event e;
            while (wme_event_recv(&h, &e, 0) == 0) events.insert(events.begin(), {e.status, e.channel_number, e.channel_mode});
            EXPECT_EQ(events, s.events);
        }
        // Some cases end with a service still in place, such as channel 182. Closing the handle
        // must withdraw it and bring back the idle plan, 178 in both intervals on radio 1 and
        // nothing on radio 2, from which the next case starts.
        ASSERT_EQ(wme_exit(&h), 0);
        const chan_plan p1 = mac_plan_get(1);
        EXPECT_EQ(p1.channel[0], 178);
        EXPECT_EQ(p1.mode[0], 2);
        EXPECT_EQ(mac_plan_get(2).channel[0], kNoChannel);
    }
}

// Closing a handle withdraws its services from the plan at once.
TEST_F(WaveStack, ClosingAHandleReplans) {
    wme_handle_t h;
    ASSERT_EQ(wme_init(&h), 0);
    uint16_t index;
    const provider_info p = provider(1, 1, 172, 0, 5);
    ASSERT_EQ(wme_provider_serv_create(&h, &index, &p), 0);
    // Drops the lines printed by the creation, so the comparison sees only what closing the handle
    // prints.
    test_console::clear();
    ASSERT_EQ(wme_exit(&h), 0);
    EXPECT_EQ(lines_with("index = "),
              (std::vector<std::string>{"index = 0, channel 172 BOTH delete", "index = 0, channel 178 BOTH add"}));
}

// A channel the radio refused stays in the plan and is reported assigned; sends on it fail with -4.
TEST_F(WaveStack, ARefusedChannelStartStaysInThePlan) {
    wme_handle_t h;
    ASSERT_EQ(wme_init(&h), 0);
    // Must be set before the provider is created, because creating it is what starts the channel.
    v2x_standin::start_fail(172, VLTR_ERR_INVALID_STATE);
    uint16_t index;
    const provider_info p = provider(1, 1, 172, 0, 5);
    // Creation still returns 0: the caller does not learn of the radio's refusal here.
    ASSERT_EQ(wme_provider_serv_create(&h, &index, &p), 0);
    EXPECT_EQ(mac_plan_get(1).channel[0], 172);
    dev_info info{};
    ASSERT_EQ(wme_dev_info_get(0, &info), 0);
    EXPECT_EQ(info.channel_number, 170);   // ended 178, 172 never started
    wme_event e;
    ASSERT_EQ(wme_event_recv(&h, &e, 0), 0);
    EXPECT_EQ(e.status, WME_CHANNEL_ASSIGNED);
    static out_wsm m;
    // A static object keeps its values if the test is repeated in one process, so it is reset
    // before the fields are filled in.
    m = out_wsm{};
    m.radio_number = 1;
    m.channel_number = 172;
    m.data_rate = 12;
    m.psid = 1;
    m.length = 10;
    EXPECT_EQ(wme_wsm_send(&h, &m), -UNSPEC);
}

TEST_F(WaveStack, DeviceEntriesAndChannelNumbers) {
    dev_info info{};
    info.channel_number = 172;
    // Channel 172 is valid, so this refusal is due to the device number 6; the next two use device
    // 0 and are due to the channel.
    EXPECT_EQ(mac_device_set(6, &info), -NO_DEVICE);
    info.channel_number = 171;
    EXPECT_EQ(mac_device_set(0, &info), -NO_CHANNEL);
    info.channel_number = 185;
    EXPECT_EQ(mac_device_set(0, &info), -NO_CHANNEL);
    EXPECT_EQ(mac_channel_validate(172), 17);
    EXPECT_EQ(mac_channel_validate(175), 18);
    // The result 0 for channel 170 is not a refusal; refused numbers such as 171 and 185 give -1,
    // so a caller has to test for a negative value.
    EXPECT_EQ(mac_channel_validate(170), 0);
    EXPECT_EQ(mac_channel_validate(171), -1);
    EXPECT_EQ(mac_channel_validate(185), -1);
    EXPECT_EQ(wave_reg_rx([](wave_frame*) {}), -1);   // the stack's hook is in place
}

}  // namespace
