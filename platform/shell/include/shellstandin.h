// SPDX-License-Identifier: MIT
// Test hook of the shell stand-in: see what a program asks the shell to open, without opening it.
#pragma once

#include <QString>

#include <functional>

namespace ShellStandIn {

struct Call
{
    QString verb;        // empty for a null verb
    QString file;
    QString parameters;
    QString directory;
    int showCommand;
    QString resolved;    // the absolute file the shell would hand on; empty when not found
    int result;          // what ShellExecuteW returned
};

// While an observer is set, calls are reported to it and nothing is launched. An empty function
// removes it. Called on the caller's thread.
__attribute__((visibility("default"))) void setObserver(std::function<void(const Call&)> observer);

} // namespace ShellStandIn
