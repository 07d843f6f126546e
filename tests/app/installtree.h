// SPDX-License-Identifier: MIT
// The files an install puts below its prefix, exactly: the program folder, the launcher, the
// logger's link, the udev rule, the desktop entry and its icons, the manual pages, the licence
// and the changelog.
#pragma once

#include <QStringList>

namespace installtree {

inline QStringList expected()
{
    QStringList files = {
        "bin/meterview",
        "bin/meterview-log",
        "lib/meterview/meterview",
        "lib/meterview/meterview-log",
        "lib/meterview/libLinkpicker.so",
        "lib/meterview/libHidwire.so",
        "lib/meterview/libUartbridge.so",
        "lib/meterview/libwinapi.so",
        "lib/meterview/libwinshell.so",
        "lib/meterview/libSLABHIDtoUART.so",
        "lib/meterview/libsim.so",
        "lib/meterview/OTHER.qm",
        "lib/meterview/Software User Manual.pdf",
        "lib/udev/rules.d/70-meterview.rules",
        "share/applications/meterview.desktop",
        "share/icons/hicolor/48x48/apps/meterview.png",
        "share/icons/hicolor/128x128/apps/meterview.png",
        "share/icons/hicolor/256x256/apps/meterview.png",
        "share/man/man1/meterview.1.gz",
        "share/man/man1/meterview-log.1.gz",
        "share/doc/meterview/copyright",
        "share/doc/meterview/changelog.Debian.gz",
        "share/lintian/overrides/meterview",
    };
    files.sort();
    return files;
}

} // namespace installtree
