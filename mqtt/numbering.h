// SPDX-License-Identifier: MIT
// The session and sequence number a published reading carries, so that a consumer can drop a
// duplicate: the journal's own where the journal took the reading, so that it can be read back by
// them; else the run's own, from the moment the journal is missing or lost a reading, so that no
// pair is ever given twice.
#pragma once

#include <QtGlobal>

namespace journal {
class Journal;
}

namespace mqtt {

class Numbering
{
public:
    struct Numbers
    {
        qint64 session = 0;
        qint64 seq = 0;
        bool journaled = false; // can be read back from the journal by session and seq
    };
    // The numbers of the next reading; journaled: the journal (may be null) took it just now.
    Numbers next(journal::Journal* journal, bool journaled);

private:
    qint64 m_session = 0;
    qint64 m_seq = 0;
    bool m_own = false;
};

} // namespace mqtt
