// Test support for the drop-file readers: the session fields they write as
// one comparable record, files in and out, the example drop files as lines,
// and a fixture that gives each case a fresh drop-file directory.
#pragma once
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/reset.h"
#include "session/session.h"
#include "support/door_fixture.h"
#include "support/open_fault.h"

// ---- The fields the readers write ---------------------------------------------
struct Fields {
    std::string userName, userAlias, userLocation, userPhone;
    int securityLevel = 0;
    int minutesAllowed = 60;
    bool ansiGraphics = true;
    long baudRate = 0;
    int comPort = 0;
    int nodeNumber = 1;
    bool errorCorrecting = false;
    bool operator==(const Fields&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Fields& f) {
    auto q = [](const std::string& s) {
        std::string out = "\"";
        for (unsigned char c : s) {
            if (c >= 32 && c < 127) {
                out += static_cast<char>(c);
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            }
        }
        return out + "\"";
    };
    return os << "{name " << q(f.userName) << ", alias " << q(f.userAlias) << ", location "
              << q(f.userLocation) << ", phone " << q(f.userPhone) << ", security "
              << f.securityLevel << ", minutes " << f.minutesAllowed << ", ansi "
              << f.ansiGraphics << ", baud " << f.baudRate << ", com " << f.comPort << ", node "
              << f.nodeNumber << ", errorCorrecting " << f.errorCorrecting << "}";
}

inline Fields SessionFields() {
    const DoorSessionRecord& d = DoorSession;
    return {ToStd(d.userName),  ToStd(d.userAlias), ToStd(d.userLocation), ToStd(d.userPhone),
            d.securityLevel,    d.minutesAllowed,   d.ansiGraphics,        d.baudRate,
            d.comPort,          d.nodeNumber,       d.errorCorrecting};
}

inline std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The example drop file of a format as its lines.
inline std::vector<std::string> FixtureLines(const std::string& relative) {
    std::string text = ReadFile(std::string(QMG_SOURCE_DIR) + "/examples/dropfiles/" + relative);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t crlf; (crlf = text.find("\r\n", start)) != std::string::npos; start = crlf + 2)
        lines.push_back(text.substr(start, crlf - start));
    return lines;
}

// ---- A drop-file directory per case ---------------------------------------------
class DropTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        char name[] = "/tmp/qmgdrop-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root_ = name;
    }
    void TearDown() override {
        openFaultName = nullptr;
        std::system(("chmod -R u+w " + root_ + " && rm -rf " + root_).c_str());
        DoorTest::TearDown();
    }

    // A fresh, empty directory; returns its host path and sets dos_ to its
    // DOS form in lower case ("c:\tmp\qmgdrop-ab12cd\c3\"), which only the
    // case-insensitive lookup finds.
    std::string NewDir() {
        std::string host = root_ + "/c" + std::to_string(++count_);
        mkdir(host.c_str(), 0755);
        dos_ = "c:";
        for (char c : host) dos_ += c == '/' ? '\\' : static_cast<char>(std::tolower(c));
        dos_ += '\\';
        return host;
    }

    // Back to the load-time state before each case of a table.
    void FreshDoor() {
        DoorReset();
        PStrSet(DoorSession.dropFileDir, dos_.c_str());
    }

    // The first screen row that is not blank.
    std::string Message() {
        for (int row = 1; row <= 25; ++row)
            if (!ScreenRowTrimmed(row).empty()) return ScreenRowTrimmed(row);
        return "";
    }

    std::string root_;
    std::string dos_;
    int count_ = 0;
};

// A 16-bit little-endian field as the PCBoard records store it.
inline std::string Int16(int v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
