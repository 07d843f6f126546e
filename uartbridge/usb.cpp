// SPDX-License-Identifier: MIT
#include "iuartbridge.h"

USB::USB(int index, quint16 vid, quint16 pid, const QString& serial, const QString& path, QObject* parent)
    : QObject(parent)
    , m_index(index)
    , m_vid(vid)
    , m_pid(pid)
    , m_serial(serial)
    , m_path(path)
{
}
