#pragma once
// Network namespaces for the tests that broadcast: the body runs in a
// forked child that has entered a user and network namespace of its own
// (as `unshare -rn` makes them), where only a loopback interface exists
// until the body adds veth pairs. Nothing it sends reaches the machine's
// real interfaces.
#include <functional>
#include <set>
#include <string>

struct TNamespaceRun {
    bool ran = false;    // the child entered its namespace and the body ended
    std::string output;  // what the body returned
    std::string failure; // why it did not run
};

// Runs body in the child and hands its text back; limit bounds the run.
TNamespaceRun RunInNetNamespace(const std::function<std::string()>& body, int limit_seconds = 30);

// Runs a shell script in the current namespace; its standard output, and
// false when it failed.
bool RunShell(const std::string& script, std::string& output);

// The names of every interface this namespace shows.
std::set<std::string> VisibleInterfaces();
