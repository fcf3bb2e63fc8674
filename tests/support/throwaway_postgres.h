#pragma once

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <pwd.h>
#include <unistd.h>

namespace vellora::test {

// A PostgreSQL cluster of its own in a temporary folder, reached only through a Unix
// socket in that folder, and removed with everything in it afterwards. PostgreSQL refuses
// to run as root, so under root it runs as the "postgres" user.
class ThrowawayPostgres final
{
public:
    static constexpr const char *user = "vellora";

    ThrowawayPostgres() = default;
    ~ThrowawayPostgres() { stop(); }
    Q_DISABLE_COPY_MOVE(ThrowawayPostgres)

    // The folder of initdb and pg_ctl, or "" when PostgreSQL's server is not installed.
    static QString binaries()
    {
        QStringList folders;
        const QDir versions(u"/usr/lib/postgresql"_qs);
        for (const QString &version :
            versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed))
            folders.append(versions.filePath(version + u"/bin"_qs));
        const QString initdb = QStandardPaths::findExecutable(u"initdb"_qs, folders);
        if (!initdb.isEmpty())
            return QFileInfo(initdb).absolutePath();
        const QString onPath = QStandardPaths::findExecutable(u"initdb"_qs);
        return onPath.isEmpty() ? QString() : QFileInfo(onPath).absolutePath();
    }

    bool start()
    {
        m_bin = binaries();
        if (m_bin.isEmpty())
            return fail(u"initdb is not installed"_qs);
        if (!m_dir.isValid())
            return fail(u"no temporary folder"_qs);
        if (geteuid() == 0) {
            const passwd *account = getpwnam("postgres");
            if (!account)
                return fail(u"running as root, and there is no postgres user"_qs);
            if (chown(QFile::encodeName(m_dir.path()).constData(), account->pw_uid, account->pw_gid)
                != 0)
                return fail(u"cannot hand the temporary folder to postgres"_qs);
            m_asPostgres = true;
        }
        // Socket clients (the servers under test) need to reach the socket in the folder.
        QFile::setPermissions(m_dir.path(),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        if (!runTool(u"initdb"_qs,
                { u"-D"_qs, clusterPath(), u"-U"_qs, QString::fromLatin1(user), u"-A"_qs,
                    u"trust"_qs, u"-E"_qs, u"UTF8"_qs, u"--locale=C"_qs, u"--no-sync"_qs }))
            return false;
        return resume();
    }

    // Starts the cluster again after stop().
    bool resume()
    {
        // Durability does not matter for a cluster that is thrown away.
        return runTool(u"pg_ctl"_qs,
            { u"-D"_qs, clusterPath(), u"-l"_qs, m_dir.filePath(u"log"_qs), u"-w"_qs, u"-o"_qs,
                u"-k "_qs + m_dir.path()
                    + u" -c listen_addresses= -c fsync=off -c synchronous_commit=off"
                      " -c full_page_writes=off"_qs,
                u"start"_qs });
    }

    // Stops the cluster at once, as a crash or a lost network would.
    bool stop()
    {
        if (m_bin.isEmpty() || !QFile::exists(m_dir.filePath(u"cluster/postmaster.pid"_qs)))
            return true;
        return runTool(u"pg_ctl"_qs,
            { u"-D"_qs, clusterPath(), u"-m"_qs, u"immediate"_qs, u"-w"_qs, u"stop"_qs });
    }

    QString socketFolder() const { return m_dir.path(); }
    // The cluster's processes: the postmaster and its children.
    QList<qint64> processIds() const
    {
        QFile pidFile(m_dir.filePath(u"cluster/postmaster.pid"_qs));
        if (!pidFile.open(QIODevice::ReadOnly))
            return {};
        const qint64 postmaster = pidFile.readLine().trimmed().toLongLong();
        if (postmaster <= 0)
            return {};
        QList<qint64> ids { postmaster };
        const QString pid = QString::number(postmaster);
        QFile children(u"/proc/"_qs + pid + u"/task/"_qs + pid + u"/children"_qs);
        if (children.open(QIODevice::ReadOnly)) {
            for (const QByteArray &child : children.readAll().simplified().split(' ')) {
                if (child.toLongLong() > 0)
                    ids.append(child.toLongLong());
            }
        }
        return ids;
    }
    // The address that vellora-server takes for a database of this cluster.
    QString url(const QString &database) const
    {
        return u"postgresql://"_qs + QString::fromLatin1(user) + u'@'
            + QString::fromLatin1(QUrl::toPercentEncoding(m_dir.path())) + u'/' + database;
    }
    QString errorString() const { return m_error; }

private:
    QString clusterPath() const { return m_dir.filePath(u"cluster"_qs); }

    bool fail(const QString &message)
    {
        m_error = message;
        return false;
    }

    bool runTool(const QString &tool, const QStringList &arguments)
    {
        QProcess process;
        process.setWorkingDirectory(m_dir.path());
        process.setProcessChannelMode(QProcess::MergedChannels);
        const QString program = QDir(m_bin).filePath(tool);
        if (m_asPostgres)
            process.start(u"runuser"_qs,
                QStringList { u"-u"_qs, u"postgres"_qs, u"--"_qs, program } + arguments);
        else
            process.start(program, arguments);
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0) {
            QFile log(m_dir.filePath(u"log"_qs));
            log.open(QIODevice::ReadOnly);
            return fail(tool + u" failed: "_qs + QString::fromLocal8Bit(process.readAll())
                + QString::fromLocal8Bit(log.readAll().right(2000)));
        }
        return true;
    }

    QTemporaryDir m_dir;
    QString m_bin;
    QString m_error;
    bool m_asPostgres = false;
};

} // namespace vellora::test
