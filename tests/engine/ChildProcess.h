#pragma once

// Helpers for tests that start the stand-in converter as a real process.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <string>
#include <vector>

namespace orvanel::testing {

// One recorded call of the stand-in: its process id and argv.
struct Call {
    long processId = 0;
    std::vector<std::string> argv;
};

// Reads the calls the stand-in appended to its record file.
inline std::vector<Call> ReadCalls(const QString& recordFile) {
    QFile file(recordFile);
    std::vector<Call> calls;
    if (!file.open(QIODevice::ReadOnly)) return calls;
    const QByteArray all = file.readAll();
    for (const QByteArray& record : all.split('\x1e')) {
        if (record.isEmpty()) continue;
        Call call;
        QList<QByteArray> fields = record.split('\0');
        fields.removeLast();  // every field ends in NUL
        call.processId = fields.takeFirst().toLong();
        for (const QByteArray& field : fields) call.argv.push_back(field.toStdString());
        calls.push_back(std::move(call));
    }
    return calls;
}

// Copies the stand-in into `folder`/files under the three converter names,
// in place of what is there.
inline void InstallStandIns(const QString& folder) {
    QDir().mkpath(folder + "/files");
    for (const char* name : {"ciso.exe", "daxcr.exe", "jiso.exe"}) {
        QFile::remove(folder + "/files/" + name);
        QFile::copy(QStringLiteral(ORVANEL_TOOL_DOUBLE), folder + "/files/" + name);
    }
}

}  // namespace orvanel::testing
