#pragma once
// The programs and Python modules that others wrote and the tests talk to.
// CMake does not see them, so a test that needs one checks for it first and
// fails naming the Debian package that brings it; scripts/setup installs
// every one of them.
#include <gtest/gtest.h>

#include <string>

enum class EPeer { Xvfb, Socat, Rx, Sx, Getfacl, Setfacl, Ip, Python3, Pyte, Crcmod };

struct TPeer {
    const char* name;    // as the failure names it
    const char* path;    // the program, or the interpreter of a module
    const char* module;  // a Python module to import, or null for a program
    const char* package; // the Debian package that brings it
};

const TPeer& PeerOf(EPeer peer);
// The program's full path, for starting it.
inline const char* PeerPath(EPeer peer) {
    return PeerOf(peer).path;
}

// Success when the peer can be used; else a failure naming its package.
//     ASSERT_TRUE(PeerPresent(EPeer::Xvfb));
testing::AssertionResult PeerPresent(const TPeer& peer);
inline testing::AssertionResult PeerPresent(EPeer peer) {
    return PeerPresent(PeerOf(peer));
}

// The access list of path as getfacl shows it, numeric and without header
// (what getfacl says instead when it fails).
std::string Getfacl(const std::string& path);

// Every peer of the table, for checks over all of them.
const TPeer* PeersBegin();
const TPeer* PeersEnd();
