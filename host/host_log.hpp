#pragma once
#include <QLoggingCategory>

namespace velmo::host {

// Warnings by default; QT_LOGGING_RULES="velmo.host.info=true" adds the start-up timings.
Q_DECLARE_LOGGING_CATEGORY(hostLog)

}  // namespace velmo::host
