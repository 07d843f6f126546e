// SPDX-License-Identifier: MIT
#include "hidtouartlibrary.h"

#include <QDebug>
#include <QLibrary>
#include <type_traits>

namespace hidtouart {

bool Library::load(const QString& fileName)
{
    *this = Library();
    // The QLibrary object goes, the library stays: it is never unloaded.
    QLibrary library(fileName);
    if (!library.load()) {
        qDebug().noquote() << "Uartbridge: cannot load" << fileName << "-" << library.errorString();
        return false;
    }
    bool all = true;
    auto take = [&](auto& entry, const char* name) {
        entry = reinterpret_cast<std::decay_t<decltype(entry)>>(library.resolve(name));
        if (!entry) {
            all = false;
            qDebug().noquote() << "Uartbridge: no entry point" << name << "in" << fileName;
        }
    };
    take(getNumDevices, "HidUart_GetNumDevices");
    take(getString, "HidUart_GetString");
    take(getOpenedString, "HidUart_GetOpenedString");
    take(getIndexedString, "HidUart_GetIndexedString");
    take(getAttributes, "HidUart_GetAttributes");
    take(getOpenedAttributes, "HidUart_GetOpenedAttributes");
    take(open, "HidUart_Open");
    take(close, "HidUart_Close");
    take(isOpened, "HidUart_IsOpened");
    take(setUartEnable, "HidUart_SetUartEnable");
    take(getUartEnable, "HidUart_GetUartEnable");
    take(read, "HidUart_Read");
    take(write, "HidUart_Write");
    take(flushBuffers, "HidUart_FlushBuffers");
    take(setTimeouts, "HidUart_SetTimeouts");
    take(getTimeouts, "HidUart_GetTimeouts");
    take(getUartStatus, "HidUart_GetUartStatus");
    take(setUartConfig, "HidUart_SetUartConfig");
    take(getUartConfig, "HidUart_GetUartConfig");
    take(startBreak, "HidUart_StartBreak");
    take(stopBreak, "HidUart_StopBreak");
    take(reset, "HidUart_Reset");
    take(readLatch, "HidUart_ReadLatch");
    take(writeLatch, "HidUart_WriteLatch");
    take(getPartNumber, "HidUart_GetPartNumber_T");
    take(getLibraryVersion, "HidUart_GetLibraryVersion");
    take(getHidLibraryVersion, "HidUart_GetHidLibraryVersion");
    take(getHidGuid, "HidUart_GetHidGuid");
    return all;
}

} // namespace hidtouart
