// Writes the J2735 fuzz target's seed corpus: frames of every converter encoded by the layer's
// own encoders from the tests' sample records (full and minimal), each file the converter's
// row number followed by the frame. Usage: fuzz_j2735_seeds DIR
#include <cstdio>
#include <string>
#include <vector>

#include "tests/fuzz/j2735/j2735_converters.h"
#include "tests/j2735/map_spat_samples.h"
#include "tests/j2735/message_samples.h"
#include "tests/j2735/tim_srm_ssm_samples.h"
#include "wave/port/linux_malloc.h"

namespace {

// Encodes sample records and writes each one as a corpus file that the fuzz target can read back.
// main builds the samples and hands each record to seed, directly or through both, which covers
// samples that have a full and a minimal form. seed takes the folder from g_dir, so main sets that
// first. A record that does not encode or a file that does not open adds to g_failed and the run
// goes on, so one bad seed costs only itself and shows in the exit status.
std::string g_dir;
int g_failed = 0;

// The index has to agree with the fuzz target, which picks its row as the first byte modulo the
// table's size: "psm" gives 2 here and selects row 2 there. A name the table lacks gives 0, the
// bsm row.
unsigned row_of(const char* name) {
    for (unsigned i = 0; i < j2735_fuzz::kConverters.size(); ++i)
        if (std::string(j2735_fuzz::kConverters[i].name) == name) return i;
    return 0;
}

template <typename Record>
void seed(const char* name, const char* variant, int (*encode)(Record*, unsigned char*, size_t, size_t*, unsigned char),
          Record* record) {
    std::vector<unsigned char> frame(4096);
    size_t out = 0;
    if (encode(record, frame.data(), frame.size(), &out, 0) != 0) {
        std::fprintf(stderr, "%s %s: encoding failed\n", name, variant);
        ++g_failed;
        return;
    }
    std::string path = g_dir + "/" + name + "-" + variant;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        ++g_failed;
        return;
    }
    const unsigned char row = static_cast<unsigned char>(row_of(name));
    std::fwrite(&row, 1, 1, f);
    // Writes the out bytes the encoder reported, not the whole 4096-byte buffer.
    std::fwrite(frame.data(), 1, out, f);
    std::fclose(f);
}

// The caller names Sample, while Record is deduced from encode. The inner block ends the full
// sample's life before the minimal one is built.
template <typename Sample, typename Record>
void both(const char* name, int (*encode)(Record*, unsigned char*, size_t, size_t*, unsigned char)) {
    {
        Sample s;
        seed(name, "full", encode, &s.item);
    }
    Sample s;
    s.minimal();
    seed(name, "minimal", encode, &s.item);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    g_dir = argv[1];
    linux_api_init();
    using namespace message_samples;
    {
        bsm_samples::sample s;
        seed("bsm", "core", j2735r63_bsm_encode, &s.bsm);
    }
    {
        bsm_parts p;
        seed("bsm", "parts", j2735r63_bsm_encode, &p.bsm.bsm);
    }
    both<pvd_sample>("pvd", j2735r63_pvd_encode);
    both<psm_sample>("psm", j2735r63_psm_encode);
    both<pdm_sample>("pdm", j2735r63_pdm_encode);
    both<ica_sample>("ica", j2735r63_ica_encode);
    both<csr_sample>("csr", j2735r63_csr_encode);
    both<nmea_sample>("nmea", j2735r63_nmea_encode);
    both<rtcm_sample>("rtcm", j2735r63_rtcm_encode);
    both<map_spat_samples::map_sample>("map", j2735r63_map_encode);
    {
        map_spat_samples::spat_sample s;
        seed("spat", "full", j2735r63_spat_encode, &s.item);
    }
    {
        tim_srm_ssm_samples::tim_sample s;
        seed("tim", "full", j2735r63_tim_encode, &s.item);
    }
    {
        tim_srm_ssm_samples::tim_sample s;
        s.region_point_set(3);
        s.road_sign();
        s.advisories(2);
        seed("tim", "oldregion", j2735r63_tim_encode, &s.item);
    }
    {
        tim_srm_ssm_samples::srm_sample s;
        seed("srm", "full", j2735r63_srm_encode, &s.item);
    }
    {
        tim_srm_ssm_samples::ssm_sample s;
        seed("ssm", "full", j2735r63_ssm_encode, &s.item);
    }
    // Declared outside the blocks, as codes is, because the eva record below points at rsa through
    // rsaMsg and rsa points at codes: both must outlive the two encodings.
    rsa_standard_item rsa{};
    uint16_t codes[2] = {268, 770};
    {
        rsa.msg_cnt = 127;
        rsa.type_event = 9000;
        rsa.mask_description = 1;
        rsa.description_num = 2;
        rsa.description = codes;
        seed("rsa", "minimal", j2735r63_rsa_encode, &rsa);
    }
    {
        eva_standard_item eva{};
        eva.rsaMsg = &rsa;
        eva.mask_details = 1;
        eva.details = {1, 1, 0, 31, 5, 5, 1, {7, 0xBEEF}, 3};
        seed("eva", "minimal", j2735r63_eva_encode, &eva);
    }
    return g_failed ? 1 : 0;
}
