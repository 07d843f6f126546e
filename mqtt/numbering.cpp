// SPDX-License-Identifier: MIT
#include "numbering.h"

#include <QDateTime>

#include "journal.h"

namespace mqtt {

Numbering::Numbers Numbering::next(journal::Journal* journal, bool journaled)
{
    if (!m_own && journal && journaled) {
        const qint64 session = journal->currentSession();
        if (session != m_session) {
            m_session = session;
            m_seq = 0;
        }
    } else if (!m_own) {
        // The run's start in milliseconds tells its readings from any other run's.
        m_own = true;
        m_session = QDateTime::currentMSecsSinceEpoch();
        m_seq = 0;
    }
    return Numbers{m_session, ++m_seq, !m_own};
}

} // namespace mqtt
