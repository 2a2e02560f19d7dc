// The HSM dispatch functions over a recording table: arguments pass unchanged, an absent
// service is refused with its log line, an empty slot is a broken invariant.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "security/hsm/vtable/hsm_vtable.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"

namespace {

// Checks the calls that sit between HSM callers and a service's table of function pointers. The
// tests walk the same list from cases() and vary the table: full, absent, or with one slot
// emptied. A slot of the recording table writes what it receives into seen and answers a fixed
// code. Log output and failed invariants come back through fw::syslog and bug_handler, defined at
// the end, which append to lines or throw bug_error. Since seen and lines outlive a single call, a
// test resets them before a call whose trace it checks.
std::vector<std::string> lines;
// A type of its own, so that the catch in the empty-slot test takes what bug_handler threw and
// nothing else; another exception escapes to gtest and fails the test.
struct bug_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What the recording table saw last.
struct seen_t {
    void* context = nullptr;
    // Stays null until a slot runs, which is how a test sees that no slot was reached.
    const char* slot = nullptr;
    // The arguments after the context, widened to uintptr_t so that pointers, lengths and indexes
    // compare in one vector.
    std::vector<uintptr_t> args;
} seen;

// Takes any argument list, so one body serves slots of different signatures. The C-style cast
// turns both integers and pointers into numbers without reading through them; an empty pack leaves
// args empty, as for delete.
template <typename... A>
vltr_rc_t record(const char* slot, void* context, A... args) {
    seen.context = context;
    seen.slot = slot;
    seen.args = {(uintptr_t)(args)...};
    return 40;   // a code only the slot gives
}

// The lambda captures nothing, so it converts to a plain function pointer, and its auto pack takes
// the parameter list of the member it is assigned to. A slot whose signature changes therefore
// needs no edit here, but its row in cases() does.
#define SLOT(name) \
    [](void* c, auto... a) -> vltr_rc_t { return record(#name, c, a...); }

// Builds a table with its slots filled, each recording its own name, so two slots that were
// swapped in a dispatch function show up as a wrong name. The table is returned by value, and a
// caller may empty a slot without touching another test's copy.
hsm_service_t recording_table(void* context) {
    hsm_service_t t{};
    t.delete_ = [](void* c) -> vltr_rc_t { return record("delete", c); };
    t.capability_info_get = SLOT(capability_info_get);
    t.nvm_init = SLOT(nvm_init);
    t.ecc_private_key_import = SLOT(ecc_private_key_import);
    t.ecc_private_key_create = SLOT(ecc_private_key_create);
    t.ecc_private_key_info_get = SLOT(ecc_private_key_info_get);
    t.ecc_public_key_get = SLOT(ecc_public_key_get);
    t.ecdsa_sign = SLOT(ecdsa_sign);
    t.ecies_key_derive = SLOT(ecies_key_derive);
    t.ecc_private_key_multiply_add = SLOT(ecc_private_key_multiply_add);
    t.csr_ecdsa_external_sign = SLOT(csr_ecdsa_external_sign);
    t.csr_ecdsa_public_keys_sign = SLOT(csr_ecdsa_public_keys_sign);
    t.host_nvm_aes_cbc_encrypt = SLOT(host_nvm_aes_cbc_encrypt);
    t.host_nvm_aes_cbc_decrypt = SLOT(host_nvm_aes_cbc_decrypt);
    t.host_nvm_aes_cmac_compute = SLOT(host_nvm_aes_cmac_compute);
    t.context = context;
    return t;
}

// The fifteen dispatch functions, each called with distinct argument values (null pointers
// among them) and the values it must pass on.
struct call_case {
    const char* function;
    const char* slot;
    // Takes just the service, with the other arguments fixed inside, so the same case runs against
    // a full table, a null service and a table with a hole.
    std::function<vltr_rc_t(hsm_service_t*)> call;
    std::vector<uintptr_t> args;
};

// Makes a recognisable pointer from a small number. It points at nothing: it may be passed on and
// compared, but a dispatch function that read through it would crash the test.
template <typename T>
T* p(uintptr_t v) {
    return reinterpret_cast<T*>(v);
}

// Each row pairs a call with the slot it must reach and the numbers that slot must record. An args
// of {} means no argument after the context, while {0} means one argument that was null. A new
// dispatch function needs a row here, a slot in recording_table() and a place in the order list of
// the empty-slot test.
std::vector<call_case> cases() {
    return {
        {"hsm_service_delete", "delete", [](hsm_service_t* s) { return hsm_service_delete(s); }, {}},
        {"hsm_capability_info_get", "capability_info_get",
         [](hsm_service_t* s) { return hsm_capability_info_get(s, p<hsm_capability_info_t>(0x10)); }, {0x10}},
        {"hsm_nvm_init", "nvm_init", [](hsm_service_t* s) { return hsm_nvm_init(s, nullptr); }, {0}},
        {"hsm_ecc_private_key_import", "ecc_private_key_import",
         [](hsm_service_t* s) {
             // The values differ from each other, so exchanged arguments are caught: swapping the
             // two pointers would record {7, 0x30, 0x20} instead of {7, 0x20, 0x30}.
             return hsm_ecc_private_key_import(s, 7, p<hsm_ecc_private_key_info_t>(0x20), p<ecc_scalar_t>(0x30));
         },
         {7, 0x20, 0x30}},
        {"hsm_ecc_private_key_create", "ecc_private_key_create",
         [](hsm_service_t* s) { return hsm_ecc_private_key_create(s, 8, p<hsm_ecc_private_key_info_t>(0x21)); },
         {8, 0x21}},
        {"hsm_ecc_private_key_info_get", "ecc_private_key_info_get",
         [](hsm_service_t* s) { return hsm_ecc_private_key_info_get(s, 9, nullptr); }, {9, 0}},
        {"hsm_ecc_public_key_get", "ecc_public_key_get",
         [](hsm_service_t* s) { return hsm_ecc_public_key_get(s, 10, p<ecc_point_t>(0x40)); }, {10, 0x40}},
        {"hsm_ecdsa_sign", "ecdsa_sign",
         [](hsm_service_t* s) {
             return hsm_ecdsa_sign(s, 11, p<sha_digest_t>(0x50), p<ecc_fast_verification_signature_t>(0x60));
         },
         {11, 0x50, 0x60}},
        {"hsm_ecies_key_derive", "ecies_key_derive",
         [](hsm_service_t* s) {
             // The null pointer with length 0 must reach the slot as two zeros; dropping or
             // replacing either one changes the recorded vector.
             return hsm_ecies_key_derive(s, 12, p<ecc_point_t>(0x70), p<void>(0x80), 16, nullptr, 0);
         },
         {12, 0x70, 0x80, 16, 0, 0}},
        {"hsm_ecc_private_key_multiply_add", "ecc_private_key_multiply_add",
         [](hsm_service_t* s) {
             return hsm_ecc_private_key_multiply_add(s, 1, 2, p<ecc_scalar_t>(0x90), p<ecc_scalar_t>(0xA0));
         },
         {1, 2, 0x90, 0xA0}},
        {"hsm_csr_ecdsa_external_sign", "csr_ecdsa_external_sign",
         [](hsm_service_t* s) {
             return hsm_csr_ecdsa_external_sign(s, 3, p<sha_digest_t>(0xB0), p<hsm_csr_random_prefix_t>(0xC0),
                                                nullptr);
         },
         {3, 0xB0, 0xC0, 0}},
        {"hsm_csr_ecdsa_public_keys_sign", "csr_ecdsa_public_keys_sign",
         [](hsm_service_t* s) {
             // The 5 stands between two pointers, so its position is checked as well as its value.
             return hsm_csr_ecdsa_public_keys_sign(s, 4, p<hsm_cell_range_t>(0xD0), 5, p<hsm_csr_random_prefix_t>(0xE0),
                                                   p<ecc_fast_verification_signature_t>(0xF0));
         },
         {4, 0xD0, 5, 0xE0, 0xF0}},
        {"hsm_host_nvm_aes_cbc_encrypt", "host_nvm_aes_cbc_encrypt",
         [](hsm_service_t* s) {
             return hsm_host_nvm_aes_cbc_encrypt(s, p<void>(0x100), 32, p<aes_cbc_iv_t>(0x110), p<void>(0x120),
                                                 p<size_t>(0x130));
         },
         {0x100, 32, 0x110, 0x120, 0x130}},
        {"hsm_host_nvm_aes_cbc_decrypt", "host_nvm_aes_cbc_decrypt",
         [](hsm_service_t* s) {
             return hsm_host_nvm_aes_cbc_decrypt(s, p<aes_cbc_iv_t>(0x140), p<void>(0x150), 48, nullptr,
                                                 p<size_t>(0x160));
         },
         {0x140, 0x150, 48, 0, 0x160}},
        {"hsm_host_nvm_aes_cmac_compute", "host_nvm_aes_cmac_compute",
         [](hsm_service_t* s) { return hsm_host_nvm_aes_cmac_compute(s, p<void>(0x170), 64, p<aes_cmac_tag_t>(0x180)); },
         {0x170, 64, 0x180}},
    };
}

// The address of a local serves as the context, a value that no default or leftover could match by
// chance.
TEST(HsmVtable, EachDispatchPassesItsArgumentsToItsSlot) {
    int context_word = 0;
    hsm_service_t table = recording_table(&context_word);
    for (const call_case& c : cases()) {
        // Without this reset, a call that reached no slot could pass on what the previous case
        // left behind.
        seen = {};
        // The 40 comes from record() alone, so the dispatch function must hand back the slot's
        // result and not a code of its own.
        EXPECT_EQ(c.call(&table), 40u) << c.function;
        EXPECT_EQ(seen.context, &context_word) << c.function;
        EXPECT_STREQ(seen.slot, c.slot) << c.function;
        EXPECT_EQ(seen.args, c.args) << c.function;
    }
}

// With no table there is nothing to call: the answer must be 2, and the single log line must name
// the function that was called, not a shared helper.
TEST(HsmVtable, AbsentServiceIsRefusedByName) {
    for (const call_case& c : cases()) {
        lines.clear();
        seen = {};
        EXPECT_EQ(c.call(nullptr), 2u) << c.function;
        EXPECT_EQ(seen.slot, nullptr);
        // An assertion rather than an expectation, because the next line indexes lines[0].
        ASSERT_EQ(lines.size(), 1u);
        // The leading 3 is the log level that fw::syslog below puts in front. For hsm_nvm_init the
        // whole line is "3 (hsm_vtable) hsm_nvm_init: HSM service is not specified".
        EXPECT_EQ(lines[0], std::string("3 (hsm_vtable) ") + c.function + ": HSM service is not specified");
    }
}

TEST(HsmVtable, EmptySlotIsABrokenInvariant) {
    for (const call_case& c : cases()) {
        // A fresh table per case, so exactly one slot is empty at a time. The null context plays
        // no part, as the slot is not reached.
        hsm_service_t table = recording_table(nullptr);
        // Empty the slot this case dispatches to.
        const std::string slot = c.slot;
        // Views the table as an array of pointers, so that a slot can be emptied by its position.
        void** slots = reinterpret_cast<void**>(&table);
        // Must follow the order in which hsm_service_t declares its function pointers, starting at
        // its first member. If the struct is reordered and this list is not, the wrong slot is
        // emptied and the call returns 40 into ADD_FAILURE below.
        const std::vector<std::string> order = {"delete", "capability_info_get", "nvm_init", "ecc_private_key_import",
                                                "ecc_private_key_create", "ecc_private_key_info_get",
                                                "ecc_public_key_get", "ecdsa_sign", "ecies_key_derive",
                                                "ecc_private_key_multiply_add", "csr_ecdsa_external_sign",
                                                "csr_ecdsa_public_keys_sign", "host_nvm_aes_cbc_encrypt",
                                                "host_nvm_aes_cbc_decrypt", "host_nvm_aes_cmac_compute"};
        for (size_t i = 0; i < order.size(); ++i)
            if (order[i] == slot) slots[i] = nullptr;
        try {
            c.call(&table);
            ADD_FAILURE() << c.function << " returned";
        } catch (const bug_error& e) {
            // rfind(prefix, 0) looks at position 0 alone, so this is a "starts with" test. The
            // prefix ends at the colon, which leaves the source line number free to change.
            EXPECT_EQ(std::string(e.what()).rfind("!service->" + slot + " @ src/security/hsm/vtable/hsm_vtable:", 0), 0u)
                << e.what();
        }
    }
}

}  // namespace

namespace fw {
// Keeps the formatted text with its level in front, as "level text". Text beyond 511 characters is
// cut by vsnprintf, far above the lines expected here.
void syslog(int level, const char* format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    lines.push_back(std::to_string(level) + " " + buf);
}
}  // namespace fw

// Throws instead of returning, so control leaves the dispatch function at the failed check and
// lands in the test's catch.
void bug_handler(const char* file, int line, const char* condition) {
    throw bug_error(std::string(condition) + " @ " + file + ":" + std::to_string(line));
}
