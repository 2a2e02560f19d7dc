// asn1c's own converter (built from the same module) as a peer: it reads a UPER encoding and
// prints it as XER. Tests using it define J2735_ASN1_CONVERTER as the converter's path.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

struct asn_converter {
    // The XER text of bytes read as the type pdu.
    static std::string run(const std::string& pdu, const std::vector<uint8_t>& bytes) {
        std::filesystem::path file = std::filesystem::temp_directory_path() / ("j2735_" + pdu + "_" + std::to_string(getpid()) + ".per");
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
        std::string command = std::string(J2735_ASN1_CONVERTER) + " -c -p " + pdu + " -iper -oxer " + file.string() + " 2>&1";
        std::string text;
        if (FILE* p = popen(command.c_str(), "r")) {
            char chunk[4096];
            size_t n;
            while ((n = fread(chunk, 1, sizeof(chunk), p)) > 0) text.append(chunk, n);
            EXPECT_EQ(pclose(p), 0) << text;
        }
        std::filesystem::remove(file);
        return text;
    }
    // The UPER encoding asn1c makes of an XER text of the type pdu.
    static std::vector<uint8_t> per_of_xer(const std::string& pdu, const std::string& xer) {
        std::filesystem::path file = std::filesystem::temp_directory_path() / ("j2735_" + pdu + "_" + std::to_string(getpid()) + ".xer");
        std::ofstream(file) << xer;
        std::string command = std::string(J2735_ASN1_CONVERTER) + " -p " + pdu + " -ixer -oper " + file.string();
        std::vector<uint8_t> bytes;
        if (FILE* p = popen(command.c_str(), "r")) {
            unsigned char chunk[4096];
            size_t n;
            while ((n = fread(chunk, 1, sizeof(chunk), p)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
            EXPECT_EQ(pclose(p), 0);
        }
        std::filesystem::remove(file);
        return bytes;
    }
    // asn1c reads frame as a MessageFrame and its value as pdu, checking constraints, and the
    // XER of each encodes back to the same bytes.
    static void expect_reads_back(const std::string& pdu, const std::vector<uint8_t>& frame) {
        std::string outer = run("MessageFrame", frame);
        EXPECT_EQ(per_of_xer("MessageFrame", outer), frame) << pdu;
        std::vector<uint8_t> value = octets(outer, "value");
        std::string inner = run(pdu, value);
        EXPECT_NE(inner.find("<" + pdu + ">"), std::string::npos) << inner;
        EXPECT_EQ(per_of_xer(pdu, inner), value) << pdu;
    }
    // The hex octets of the n-th element <tag>..</tag> of an XER text.
    static std::vector<uint8_t> octets(const std::string& xer, const std::string& tag, int n = 0) {
        size_t at = 0;
        for (int i = 0; i <= n; ++i) at = xer.find("<" + tag + ">", at) + tag.size() + 2;
        std::vector<uint8_t> out;
        for (size_t end = xer.find("</" + tag + ">", at); at < end; ++at) {
            if (!isxdigit(static_cast<unsigned char>(xer[at]))) continue;
            out.push_back(static_cast<uint8_t>(std::stoi(xer.substr(at, 2), nullptr, 16)));
            ++at;
        }
        return out;
    }
};
