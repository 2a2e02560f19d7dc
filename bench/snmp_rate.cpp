// Requests per second of one SNMP agent, over UDP with one request outstanding, through
// net-snmp's client library: Get of sysDescr.0, and GetNext steps through a subtree (wrapping
// to its start at its end). bench/snmp_bench runs it against a unit and against snmpd.
//
// Usage: snmp_rate udp:ADDRESS:PORT COMMUNITY SECONDS [SUBTREE]

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<oid> parse(const char* text) {
    std::vector<oid> out;
    for (const char* p = text; *p;) {
        if (*p == '.') ++p;
        char* end = nullptr;
        out.push_back(std::strtoul(p, &end, 10));
        p = end;
    }
    return out;
}

// One request; the answer's first binding name into `next` when given. False on no answer.
bool ask(void* session, int type, const std::vector<oid>& name, std::vector<oid>* next) {
    netsnmp_pdu* pdu = snmp_pdu_create(type);
    snmp_add_null_var(pdu, name.data(), name.size());
    netsnmp_pdu* answer = nullptr;
    int rc = snmp_sess_synch_response(session, pdu, &answer);
    bool ok = rc == STAT_SUCCESS && answer && answer->errstat == SNMP_ERR_NOERROR && answer->variables;
    if (ok && next) {
        const netsnmp_variable_list* v = answer->variables;
        ok = v->type != SNMP_ENDOFMIBVIEW;
        next->assign(v->name, v->name + v->name_length);
    }
    if (answer) snmp_free_pdu(answer);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: snmp_rate udp:ADDRESS:PORT COMMUNITY SECONDS [SUBTREE]\n");
        return 2;
    }
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    init_snmp("snmp_rate");
    netsnmp_session settings;
    snmp_sess_init(&settings);
    settings.peername = argv[1];
    settings.version = SNMP_VERSION_2c;
    settings.community = reinterpret_cast<u_char*>(argv[2]);
    settings.community_len = std::strlen(argv[2]);
    settings.timeout = 2000000;
    settings.retries = 0;
    void* session = snmp_sess_open(&settings);
    if (!session) {
        std::fprintf(stderr, "snmp_rate: no session to %s\n", argv[1]);
        return 1;
    }
    const double seconds = std::atof(argv[3]);
    const std::vector<oid> descr = parse(".1.3.6.1.2.1.1.1.0");
    const std::vector<oid> subtree = parse(argc > 4 ? argv[4] : ".1.3.6.1");

    auto rate = [&](auto&& one) {
        long done = 0;
        auto start = Clock::now();
        auto until = start + std::chrono::duration<double>(seconds);
        while (Clock::now() < until) {
            if (!one()) return -1.0;
            ++done;
        }
        return done / std::chrono::duration<double>(Clock::now() - start).count();
    };
    double get = rate([&] { return ask(session, SNMP_MSG_GET, descr, nullptr); });
    std::vector<oid> at = subtree;
    double next = rate([&] {
        std::vector<oid> answer;
        bool ok = ask(session, SNMP_MSG_GETNEXT, at, &answer);
        bool inside = ok && answer.size() > subtree.size() &&
                      std::equal(subtree.begin(), subtree.end(), answer.begin());
        at = inside ? answer : subtree;
        return ok || !answer.empty();
    });
    snmp_sess_close(session);
    std::printf("get %.0f/s getnext %.0f/s\n", get, next);
    return get < 0 || next < 0 ? 1 : 0;
}
