// SPDX-License-Identifier: MIT
// The two plug-in exports. The metadata is written out rather than left to moc, which drops
// an empty "MetaData" object from it; clients read that key. Layout as Qt 5.13 and later
// expect: the marker, the metadata version, Qt's major and minor version, the architecture
// requirements (which give "debug"), then a CBOR map: 2 "IID", 3 "className", 4 "MetaData".
#include <QtPlugin>

#include "uartbridge.h"

#if QT_VERSION < QT_VERSION_CHECK(5, 13, 0)
#  error "plug-in metadata layout of Qt 5.13 or later"
#endif

QT_PLUGIN_METADATA_SECTION
static constexpr unsigned char qt_pluginMetaData[] = {
    'Q', 'T', 'M', 'E', 'T', 'A', 'D', 'A', 'T', 'A', ' ', '!',
    0, QT_VERSION_MAJOR, QT_VERSION_MINOR, qPluginArchRequirements(),
    0xbf, // map of undefined length
    0x02, 0x60 + 23, 'c', 'o', 'm', '.', 'k', 'e', 's', 't', 'r', 'e', 'l', '.',
    'I', 'U', 'a', 'r', 't', 'b', 'r', 'i', 'd', 'g', 'e',
    0x03, 0x60 + 10, 'U', 'a', 'r', 't', 'b', 'r', 'i', 'd', 'g', 'e',
    0x04, 0xa0, // an empty map
    0xff,
};

namespace {

constexpr bool sameText(const unsigned char* bytes, const char* text, int length)
{
    for (int i = 0; i < length; ++i)
        if (bytes[i] != static_cast<unsigned char>(text[i]))
            return false;
    return text[length] == '\0';
}

static_assert(sameText(qt_pluginMetaData + 19, IUartbridge_iid, 23), "the IID in the metadata");

} // namespace

// The root object: created by the first call, again after it was destroyed.
QT_MOC_EXPORT_PLUGIN(Uartbridge, Uartbridge)
