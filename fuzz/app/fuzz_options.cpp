// Arbitrary bytes as options.xml: the readers must not crash, and whatever they apply must
// survive a write and a second read unchanged.
#include "optionsfile.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

namespace {

const QStringList allKeys = {"Geometry", "State",        "FixedLanguage", "Language",   "Model",
                             "Version",  "SamplePoints", "Infinite",      "SampleRate", "SkipRepeat"};

optionsfile::Values readValues(const QByteArray& bytes)
{
    optionsfile::Values v;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    optionsfile::read(&buffer, allKeys, [&v](const QString& key, const QString& text) {
        if (key == QLatin1String("Geometry"))
            v.geometry = optionsfile::toBytes(text);
        else if (key == QLatin1String("State"))
            v.state = optionsfile::toBytes(text);
        else if (key == QLatin1String("FixedLanguage"))
            v.fixedLanguage = optionsfile::toFlag(text);
        else if (key == QLatin1String("Language"))
            v.language = text;
        else if (key == QLatin1String("Model"))
            v.model = text;
        else if (key == QLatin1String("Version"))
            v.version = text;
        else if (key == QLatin1String("SamplePoints"))
            v.samplePoints = optionsfile::toInt(text);
        else if (key == QLatin1String("Infinite"))
            v.infinite = optionsfile::toFlag(text);
        else if (key == QLatin1String("SampleRate"))
            v.sampleRate = optionsfile::toInt(text);
        else if (key == QLatin1String("SkipRepeat"))
            v.skipRepeat = optionsfile::toFlag(text);
    });
    return v;
}

bool same(const optionsfile::Values& a, const optionsfile::Values& b)
{
    return a.geometry == b.geometry && a.state == b.state && a.fixedLanguage == b.fixedLanguage &&
           a.language == b.language && a.model == b.model && a.version == b.version &&
           a.samplePoints == b.samplePoints && a.infinite == b.infinite && a.sampleRate == b.sampleRate &&
           a.skipRepeat == b.skipRepeat;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const optionsfile::Values first = readValues(bytes);
    const QByteArray written = optionsfile::serialize(first);
    const optionsfile::Values second = readValues(written);
    if (!same(first, second))
        std::abort();
    return 0;
}
