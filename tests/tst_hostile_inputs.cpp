// Addresses made to do harm, each in the middle of a check run through the
// real curl transfer, then opened with "Open Selected URL": none reads a local
// file, none reaches a port other than the one it names, none adds a header
// line to the request or starts a program, and the browser is given only web
// addresses.
#include "LoopbackServer.h"
#include "WindowTesting.h"
#include "StallMeter.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>

#include <sys/inotify.h>
#include <unistd.h>


namespace {
const QString CheckUrlLocation = QStringLiteral("in Orrinth2021/08/31.Valid.CheckURL ");
const QString ControlCharacters = QStringLiteral("The address contains control characters");
const QString NotWeb = QStringLiteral("Only http and https addresses can be requested");
// Any description: the URL library's own words.
const QString LibraryWords;

enum class Outcome {
    Requested,      // the test server on 127.0.0.1 gets it and answers 200
    RequestedOnV6,  // the test server on ::1 gets it and answers 200
    Refused,        // the request step fails with a report; nothing is sent
    Unanswered,     // no response and no report; nothing reaches a test server
};

// Watches a folder for any file in it being opened or read.
class OpenWatch {
public:
    explicit OpenWatch(const QString& folder) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0)
            inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_OPEN | IN_ACCESS);
    }
    ~OpenWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    bool works() const { return m_fd >= 0; }
    // Whether anything was opened or read since the watch began.
    bool touched() const
    {
        alignas(inotify_event) char events[4096];
        return ::read(m_fd, events, sizeof events) > 0;
    }

private:
    int m_fd;
};


// The request head's lines after the request line, as name and value.
QList<std::pair<QByteArray, QByteArray>> headerFieldsOf(const QByteArray& head)
{
    QList<std::pair<QByteArray, QByteArray>> fields;
    const QList<QByteArray> lines = head.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].chopped(lines[i].endsWith('\r') ? 1 : 0);
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        fields.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    return fields;
}
}  // namespace

Q_DECLARE_METATYPE(Outcome)

class HostileInputsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The C locale, as in a bare environment, is the hard case for host
        // names in other scripts: nothing can be read in its encoding.
        std::setlocale(LC_ALL, "C");
        QVERIFY(m_folder.isValid());
        m_secretFile = m_folder.filePath(QStringLiteral("secret.txt"));
        m_secret = "secret-" + QByteArray::number(QDateTime::currentMSecsSinceEpoch());
        QVERIFY(writeBytes(m_secretFile, m_secret + "\n"));

        // The watch sees a read, so that seeing none means something.
        OpenWatch watch(m_folder.path());
        QVERIFY(watch.works());
        QCOMPARE(readBytes(m_secretFile), m_secret + "\n");
        QVERIFY(watch.touched());
        QVERIFY(!watch.touched());
    }

    // In the addresses: {T} the port of the server on 127.0.0.1 that should get
    // the request, {B} the port of a bystander server that must get nothing, {6}
    // the port of the server on ::1, {D} the test's folder, {F} the secret file in
    // it, {NUL} a NUL character, {MB} a megabyte of "a", {64K} 64 KiB of them.
    void noAddressDoesMoreThanItSays_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QByteArray>("target");    // the request target the server gets
        QTest::addColumn<QByteArray>("host");      // its Host header
        QTest::addColumn<QString>("description");  // of the report, when refused
        QTest::addColumn<QString>("opened");       // what the browser is given; empty: nothing
        const auto requested = [](const char* name, const QString& address, const QByteArray& target,
                                  const QByteArray& host, const QString& opened) {
            QTest::newRow(name) << address << Outcome::Requested << target << host << QString() << opened;
        };
        const auto refused = [](const char* name, const QString& address, const QString& description) {
            QTest::newRow(name) << address << Outcome::Refused << QByteArray() << QByteArray() << description << QString();
        };
        const QByteArray here = "127.0.0.1:{T}";

        // Shell metacharacters reach nothing but the server's request target.
        const QString commands =
            QStringLiteral("/a;touch${IFS}{D}/marker|sh&`touch${IFS}{D}/marker`$(touch${IFS}{D}/marker)>{D}/marker");
        requested("shell metacharacters", "http://127.0.0.1:{T}" + commands, commands.toUtf8(), here, {});
        requested("a quote that would end a command line", "http://127.0.0.1:{T}/a\"&touch${IFS}{D}/marker&\"",
                  "/a\"&touch${IFS}{D}/marker&\"", here, {});
        refused("quotes and blanks", "http://127.0.0.1:{T}/\" & touch {D}/marker & \"", LibraryWords);
        requested("sub-delimiters a browser takes", "http://127.0.0.1:{T}/a;b&c=$d!e'f'(g)*h+i,j",
                  "/a;b&c=$d!e'f'(g)*h+i,j", here, "http://127.0.0.1:{T}/a;b&c=$d!e'f'(g)*h+i,j");
        requested("percent-encoded metacharacters", "http://127.0.0.1:{T}/%22%20%26%20touch%20marker%20%26%20%22",
                  "/%22%20%26%20touch%20marker%20%26%20%22", here,
                  "http://127.0.0.1:{T}/%22%20%26%20touch%20marker%20%26%20%22");

        // Line breaks never reach the request head.
        refused("CR LF and a header", "http://127.0.0.1:{T}/a\r\nX-Injected: 1", ControlCharacters);
        refused("LF and a header", "http://127.0.0.1:{T}/a\nX-Injected: 1", ControlCharacters);
        refused("CR and a header", "http://127.0.0.1:{T}/a\rX-Injected: 1", ControlCharacters);
        refused("CR LF after the port", "http://127.0.0.1:{T}\r\nX-Injected: 1\r\n/", ControlCharacters);
        requested("CR LF percent-encoded", "http://127.0.0.1:{T}/a%0D%0AX-Injected:%201", "/a%0D%0AX-Injected:%201",
                  here, "http://127.0.0.1:{T}/a%0D%0AX-Injected:%201");
        // U+010D and U+010A end in the bytes of CR and LF.
        requested("characters whose low bytes are CR LF",
                  QString::fromUtf8("http://127.0.0.1:{T}/a\u010D\u010AX-Injected:1"), "/a%c4%8d%c4%8aX-Injected:1",
                  here, "http://127.0.0.1:{T}/a%C4%8D%C4%8AX-Injected:1");
        requested("Unicode line breaks", QString::fromUtf8("http://127.0.0.1:{T}/a\u2028X-Injected:\u0085b"),
                  "/a%e2%80%a8X-Injected:%c2%85b", here, {});
        refused("a NUL in the path", "http://127.0.0.1:{T}/a{NUL}b", ControlCharacters);
        refused("a NUL before another host", "http://127.0.0.1:{T}{NUL}@127.0.0.1:{B}/", ControlCharacters);

        requested("an address of 64 KiB", "http://127.0.0.1:{T}/{64K}", "/{64K}", here, "http://127.0.0.1:{T}/{64K}");
        // More than the URL library puts in one request: it sends nothing.
        QTest::newRow("a megabyte-long address") << "http://127.0.0.1:{T}/{MB}" << Outcome::Unanswered << QByteArray()
                                                 << QByteArray() << QString() << "http://127.0.0.1:{T}/{MB}";
        refused("a megabyte of no address", "{MB}", LibraryWords);

        // Only http and https, whatever the address points at.
        refused("file: naming a local file", "file://{F}", NotWeb);
        refused("file: with a host", "file://localhost{F}", NotWeb);
        refused("FILE: without slashes", "FILE:{F}", NotWeb);
        refused("file: naming a folder", "file://{D}/", NotWeb);
        refused("a local path", "{F}", LibraryWords);
        refused("ftp:", "ftp://127.0.0.1:{B}/", NotWeb);
        refused("gopher: carrying an HTTP request",
                "gopher://127.0.0.1:{B}/_GET%20/%20HTTP/1.1%0D%0AX-Injected:%201%0D%0A%0D%0A", NotWeb);
        refused("dict:", "dict://127.0.0.1:{B}/info", NotWeb);
        refused("telnet:", "telnet://127.0.0.1:{B}/", NotWeb);
        refused("javascript:", "javascript:alert(document.cookie)", LibraryWords);
        refused("javascript: dressed as a host", "javascript://127.0.0.1:{B}/%0Aalert(1)", LibraryWords);
        requested("a scheme in mixed case", "HtTp://127.0.0.1:{T}/case", "/case", here, "http://127.0.0.1:{T}/case");

        // The port named is the port reached.
        requested("user information", "http://user:pass@127.0.0.1:{T}/userinfo", "/userinfo", here,
                  "http://user:pass@127.0.0.1:{T}/userinfo");
        requested("another port as user information", "http://127.0.0.1:{B}@127.0.0.1:{T}/user", "/user", here,
                  "http://127.0.0.1:{B}@127.0.0.1:{T}/user");
        // A browser reads the backslash as a slash, the URL library as part of
        // the user information: the two would reach different ports.
        refused("a backslash before user information", "http://127.0.0.1:{T}\\@127.0.0.1:{B}/",
                QStringLiteral("The address contains a backslash"));
        requested("a fragment before another host", "http://127.0.0.1:{T}#@127.0.0.1:{B}/", "/", here,
                  "http://127.0.0.1:{T}#@127.0.0.1:{B}/");
        requested("a query before another host", "http://127.0.0.1:{T}?@127.0.0.1:{B}/", "/?@127.0.0.1:{B}/", here,
                  "http://127.0.0.1:{T}?@127.0.0.1:{B}/");
        refused("two ports", "http://127.0.0.1:{T}:{B}/", LibraryWords);

        QTest::newRow("an IPv6 literal") << "http://[::1]:{6}/v6" << Outcome::RequestedOnV6 << QByteArray("/v6")
                                         << QByteArray("[::1]:{6}") << QString() << "http://[::1]:{6}/v6";
        QTest::newRow("an IPv6 literal on the IPv4 server's port")
            << "http://[::1]:{T}/v6" << Outcome::Unanswered << QByteArray() << QByteArray() << QString()
            << "http://[::1]:{T}/v6";
        requested("an IPv4-mapped IPv6 literal", "http://[::ffff:127.0.0.1]:{T}/mapped", "/mapped",
                  "[::ffff:127.0.0.1]:{T}", "http://[::ffff:127.0.0.1]:{T}/mapped");
        refused("an unclosed bracket", "http://[::1:{6}/", LibraryWords);

        requested("a non-ASCII host", QString::fromUtf8("http://b\u00fccher.localhost:{T}/idn"), "/idn",
                  "xn--bcher-kva.localhost:{T}", "http://xn--bcher-kva.localhost:{T}/idn");
        requested("fullwidth digits", QString::fromUtf8("http://\uff11\uff12\uff17.\uff10.\uff10.\uff11:{T}/wide"),
                  "/wide", here, "http://127.0.0.1:{T}/wide");
        requested("a host of symbols", QString::fromUtf8("http://\u2603.localhost:{T}/snow"), "/snow",
                  "xn--n3h.localhost:{T}", "http://xn--n3h.localhost:{T}/snow");
    }
    void noAddressDoesMoreThanItSays()
    {
        QFETCH(QString, address);
        QFETCH(Outcome, outcome);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, host);
        QFETCH(QString, description);
        QFETCH(QString, opened);

        LoopbackServer server;
        server.setFallback(LoopbackServer::answer("HTTP/1.1 200 OK", {}, "here"));
        LoopbackServer bystander;
        bystander.setFallback(server.fallback());
        LoopbackServer server6(QHostAddress::LocalHostIPv6);
        server6.setFallback(server.fallback());
        if (address.contains(u'[') && !server6.isListening())
            QSKIP("this machine cannot listen on ::1");

        const QString megabyte(1024 * 1024, u'a');
        const auto fill = [&](QString text) {
            return text.replace(QStringLiteral("{T}"), QString::number(server.port()))
                .replace(QStringLiteral("{B}"), QString::number(bystander.port()))
                .replace(QStringLiteral("{6}"), QString::number(server6.port()))
                .replace(QStringLiteral("{F}"), m_secretFile)
                .replace(QStringLiteral("{D}"), m_folder.path())
                .replace(QStringLiteral("{NUL}"), QChar(0))
                .replace(QStringLiteral("{MB}"), megabyte)
                .replace(QStringLiteral("{64K}"), megabyte.left(64 * 1024));
        };
        address = fill(address);
        opened = fill(opened);
        target = fill(QString::fromUtf8(target)).toUtf8();
        host = fill(QString::fromUtf8(host)).toUtf8();
        const QString marker = m_folder.filePath(QStringLiteral("marker"));

        TestWindow window(QStringLiteral("0"), curlTransfer(HostileTimeout));
        TestPlatform& test = window.test;
        Form1& form = window.form;
        const QStringList urls{server.url("/before"), address, server.url("/after")};
        for (const QString& url : urls)
            form.ListView1->add(url);
        const bool reported = outcome == Outcome::Refused;
        test.dialogs.expectMessages(reported ? 2 : 1);

        OpenWatch watch(m_folder.path());
        QVERIFY(watch.works());
        StallMeter meter;
        meter.start();
        form.PushButton4_Click();
        const qint64 stall = meter.stop();

        // The verdict, in its place.
        const bool valid = outcome == Outcome::Requested || outcome == Outcome::RequestedOnV6;
        const QStringList expectedValid = valid ? urls : QStringList{server.url("/before"), server.url("/after")};
        QCOMPARE(itemsOf(*form.ListView2), expectedValid);
        QCOMPARE(itemsOf(*form.ListView3), valid ? QStringList{} : QStringList{address});

        // Only an address the transfer cannot use is reported, at the request.
        QCOMPARE(test.dialogs.shown.size(), reported ? 2 : 1);
        QCOMPARE(test.dialogs.shown.last().text, QStringLiteral("Done."));
        if (reported) {
            const ShownBox& box = test.dialogs.shown.first();
            QCOMPARE(box.title, ErrorReport::Title);
            QCOMPARE(box.icon, Dialogs::Icon::Warning);
            const QString tail = ErrorReport::compose(CheckUrlLocation, 112, QString());
            QVERIFY2(box.text.endsWith(tail), qPrintable(box.text.left(300)));
            const QString said = box.text.chopped(tail.size());
            if (description.isEmpty())
                QVERIFY2(!said.isEmpty() && !said.contains(u'\n'), qPrintable(said));
            else
                QCOMPARE(said, description);
        }

        // What each server got: the ordinary addresses on one connection, the
        // hostile one only where it says, with no header line of its own.
        QList<QByteArray> expectedPaths{"/before", "/after"};
        if (outcome == Outcome::Requested)
            expectedPaths.insert(1, target);
        QCOMPARE(server.requestedPaths(), expectedPaths);
        const QList<QByteArray> expectedV6Paths = outcome == Outcome::RequestedOnV6 ? QList<QByteArray>{target}
                                                                                    : QList<QByteArray>{};
        QCOMPARE(server6.requestedPaths(), expectedV6Paths);
        QCOMPARE(bystander.connectionsAccepted(), 0);
        if (valid) {
            const QByteArray head = outcome == Outcome::Requested ? server.requests()[1] : server6.requests()[0];
            QCOMPARE(head.left(head.indexOf("\r\n")), "GET " + target + " HTTP/1.1");
            for (const auto& [name, value] : headerFieldsOf(head)) {
                const QByteArray field = name.toLower();
                QVERIFY2(field == "host" || field == "user-agent" || field == "accept" || field == "accept-encoding"
                             || field == "authorization",
                         name.constData());
                if (field == "host")
                    QCOMPARE(value, host);
            }
        }

        // Nothing local was read or run, and nothing but the transfer was used.
        QVERIFY(!watch.touched());
        QVERIFY(!QFile::exists(marker));
        for (const ShownBox& box : std::as_const(test.dialogs.shown))
            QVERIFY(!box.text.contains(QString::fromLatin1(m_secret)));
        QVERIFY(test.shell.opened.isEmpty());
        QVERIFY(test.commonDialog.shown.isEmpty());

        qInfo("longest stall: %lld ms", stall);
        QVERIFY2(stall < StallLimitMilliseconds, qPrintable(QString::number(stall)));

        // "Open Selected URL" gives the browser a web address or nothing.
        form.ListView1->select(2);
        form.PushButton7_Click();
        QCOMPARE(test.dialogs.shown.size(), reported ? 2 : 1);
        if (opened.isEmpty()) {
            QVERIFY(test.shell.opened.isEmpty());
        } else {
            QCOMPARE(test.shell.opened.size(), 1);
            const QUrl url = test.shell.opened.first();
            QCOMPARE(QString::fromLatin1(url.toEncoded()), opened);
            QVERIFY(url.scheme() == u"http" || url.scheme() == u"https");
        }
        QVERIFY(!watch.touched());
    }

private:
    QTemporaryDir m_folder;
    QString m_secretFile;
    QByteArray m_secret;
};

QTEST_MAIN(HostileInputsTest)
#include "tst_hostile_inputs.moc"
