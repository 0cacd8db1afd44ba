// tavrion-hub as a program against two simulated units (one on a pseudo-terminal, one on TCP) and
// one whose address refuses: the API's answers and statuses, what reaches the wire, the event
// streams, a silent unit beside a working one, the security checks, and start-up errors.
#include "hub/sign_in.h"
#include "sim/sim_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

const QString kHub = QStringLiteral(TAVRION_PROGRAM_DIR "/tavrion-hub");
constexpr int kAnswerMs = 20000; // a generous bound on a loaded machine; answers come far sooner

using Headers = QList<QPair<QByteArray, QByteArray>>;

struct Response {
    int status = 0;
    QByteArray head;
    QByteArray body;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// One HTTP/1.1 exchange on a connection of its own, written by hand so that every header is the
// test's choice. Headers given with an empty value are left out.
class Http {
public:
    Http(quint16 port, QByteArray token) : port_(port), token_(std::move(token)) {}

    QTcpSocket* send(const QByteArray& method, const QByteArray& path, const QByteArray& body = {},
                     const Headers& extra = {}) const
    {
        Headers h{{"Host", "127.0.0.1:" + QByteArray::number(port_)}, {"Authorization", "Bearer " + token_}};
        if (method == "POST") h.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
        for (const auto& e : extra) {
            h.erase(std::remove_if(h.begin(), h.end(), [&](const auto& x) { return x.first == e.first; }), h.end());
            if (!e.second.isEmpty()) h.append(e);
        }
        QByteArray req = method + " " + path + " HTTP/1.1\r\n";
        for (const auto& x : h) req += x.first + ": " + x.second + "\r\n";
        req += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        auto* s = new QTcpSocket;
        s->connectToHost(QHostAddress::LocalHost, port_);
        s->write(req);
        return s;
    }

    static Response finish(QTcpSocket* s, int ms = kAnswerMs)
    {
        QByteArray all;
        Response r;
        auto complete = [&] {
            all += s->readAll();
            const int end = all.indexOf("\r\n\r\n");
            if (end < 0) return false;
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("content-length: *(\\d+)"), QRegularExpression::CaseInsensitiveOption)
                    .match(QString::fromLatin1(all.left(end)));
            return m.hasMatch() && all.size() >= end + 4 + m.captured(1).toInt();
        };
        QTest::qWaitFor([&] { return complete() || s->state() == QAbstractSocket::UnconnectedState; }, ms);
        all += s->readAll();
        delete s;
        const int end = all.indexOf("\r\n\r\n");
        if (end < 0) return r;
        r.head = all.left(end);
        r.body = all.mid(end + 4);
        r.status = r.head.mid(9, 3).toInt();
        return r;
    }

    Response request(const QByteArray& method, const QByteArray& path, const QByteArray& body = {},
                     const Headers& extra = {}) const
    {
        return finish(send(method, path, body, extra));
    }
    Response run(const QByteArray& unit, const QStringList& commands, const QJsonObject& more = {}) const
    {
        QJsonObject o = more;
        o[QStringLiteral("commands")] = QJsonArray::fromStringList(commands);
        return request("POST", "/api/units/" + unit + "/run", QJsonDocument(o).toJson(QJsonDocument::Compact));
    }

private:
    quint16 port_;
    QByteArray token_;
};

// A Server-Sent Events client: every `data:` event as JSON, with the time it arrived.
class EventClient {
public:
    EventClient(const Http& http, const QByteArray& unit)
    {
        socket_ = http.send("GET", "/api/units/" + unit + "/events");
        QObject::connect(socket_, &QTcpSocket::readyRead, socket_, [this] {
            buffer_ += socket_->readAll();
            for (int end; (end = buffer_.indexOf("\n\n")) >= 0;) {
                const QByteArray block = buffer_.left(end);
                buffer_.remove(0, end + 2);
                for (const QByteArray& line : block.split('\n'))
                    if (line.startsWith("data: ")) {
                        events.append(QJsonDocument::fromJson(line.mid(6)).object());
                        clock.restart();
                    }
            }
        });
    }
    ~EventClient() { delete socket_; }
    QList<QJsonObject> events;
    QElapsedTimer clock; // restarted at every event

private:
    QTcpSocket* socket_;
    QByteArray buffer_;
};

// Starts tavrion-hub on a free loopback port; the port, or 0.
quint16 start_hub(QProcess& hub, const QString& units, const QString& token_file)
{
    hub.start(kHub, {"--units", units, "--listen", "127.0.0.1:0", "--token-file", token_file});
    if (!hub.waitForStarted(10000)) return 0;
    QByteArray out;
    QTest::qWaitFor([&] {
        out += hub.readAllStandardOutput();
        return out.contains("listening on") || hub.state() == QProcess::NotRunning;
    }, kAnswerMs);
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("127\\.0\\.0\\.1:(\\d+)/")).match(QString::fromLatin1(out));
    return m.hasMatch() ? quint16(m.captured(1).toUInt()) : 0;
}

QString write_units(const QString& path, const QJsonArray& units, int poll_seconds)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(QJsonDocument(QJsonObject{{"poll_seconds", poll_seconds}, {"units", units}}).toJson());
    return path;
}

} // namespace

class TestHub : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    tavrion_sim::SimServer pty_, net_;
    QProcess hub_;
    quint16 port_ = 0;
    QByteArray token_;
    std::unique_ptr<Http> http_;

    QString path(const char* name) const { return dir_.filePath(QLatin1String(name)); }
    tavrion_sim::SimServer& sim(const QByteArray& unit) { return unit == "pty" ? pty_ : net_; }

    void clear_wires()
    {
        pty_.clear_received();
        net_.clear_received();
    }
    // Nothing reached either unit, also a little later.
    bool wires_quiet()
    {
        QTest::qWait(150);
        return pty_.received_commands().isEmpty() && net_.received_commands().isEmpty();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        QVERIFY(QFileInfo::exists(kHub));
        QDir().mkpath(path("serial"));
        QVERIFY(pty_.open_serial(path("serial/COM1")));
        QVERIFY(net_.listen_tcp(QHostAddress::LocalHost, 0));
        QTcpServer closed; // a port that refuses: listened on, then closed
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 refusing = closed.serverPort();
        closed.close();
        const QString units = write_units(path("units.json"), QJsonArray{
            QJsonObject{{"id", "pty"}, {"name", "Serial room"}, {"serial", path("serial/COM1")}},
            QJsonObject{{"id", "net"}, {"name", "TCP room"}, {"tcp", QStringLiteral("127.0.0.1:%1").arg(net_.tcp_port())}},
            QJsonObject{{"id", "gone"}, {"name", "Switched off"}, {"tcp", QStringLiteral("127.0.0.1:%1").arg(refusing)}},
        }, 0);
        port_ = start_hub(hub_, units, path("hub.token"));
        QVERIFY(port_);
        QFile token(path("hub.token"));
        QVERIFY(token.open(QIODevice::ReadOnly));
        token_ = token.readAll().trimmed();
        QCOMPARE(token.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
                 QFileDevice::Permissions());
        http_ = std::make_unique<Http>(port_, token_);
        // Both simulated units are read once they are linked.
        QVERIFY(QTest::qWaitFor([&] {
            const QJsonArray units = http_->request("GET", "/api/units").json().value("units").toArray();
            return units.size() == 3 && units[0].toObject().value("state") == "up" && units[1].toObject().value("state") == "up"
                && units[0].toObject().value("power") == "on" && units[1].toObject().value("power") == "on";
        }, kAnswerMs));
    }

    void cleanupTestCase()
    {
        http_.reset();
        hub_.terminate();
        QVERIFY(hub_.waitForFinished(30000));
        QCOMPARE(hub_.exitCode(), 0);
    }

    void cleanup()
    {
        pty_.apply_control(QStringLiteral("reset"));
        net_.apply_control(QStringLiteral("reset"));
    }

    // Each request's HTTP status and per-command exit statuses, and what reached the wire.
    void run_results_data()
    {
        QTest::addColumn<QByteArray>("unit");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("http");
        QTest::addColumn<QList<int>>("statuses");
        // What went out, exactly; ending in " ..." only its start; "" = nothing at all.
        QTest::addColumn<QString>("wire");
        auto body = [](const QStringList& c, const QJsonObject& more = {}) {
            QJsonObject o = more;
            o["commands"] = QJsonArray::fromStringList(c);
            return QJsonDocument(o).toJson(QJsonDocument::Compact);
        };
        QTest::newRow("route on the pty") << QByteArray("pty") << "" << body({"route B 3"}) << 200 << QList<int>{0} << "OUT002 INP999 INP003";
        QTest::newRow("route over TCP") << QByteArray("net") << "" << body({"route B 3"}) << 200 << QList<int>{0} << "OUT002 INP999 INP003";
        QTest::newRow("two verbs in order") << QByteArray("net") << "" << body({"lock on", "route A 4"}) << 200 << QList<int>{0, 0} << "LCK001 OUT001 INP999 INP004";
        // A recall changes more than the routing it reads back: the whole state is read after it.
        QTest::newRow("recall reads all again") << QByteArray("pty") << "" << body({"preset recall 1", "route A 4"}) << 200 << QList<int>{0, 0}
                                                << "CAL001 OUT001 INP999 OUT002 INP999 OUT003 INP999 OUT004 INP999 OUT001 INP999 INP004 VER999 ...";
        QTest::newRow("usage error") << QByteArray("pty") << "" << body({"lock on", "route E 3"}) << 400 << QList<int>{} << "";
        QTest::newRow("backup names a file") << QByteArray("pty") << "" << body({"backup /tmp/x.json"}) << 400 << QList<int>{} << "";
        QTest::newRow("run names a file") << QByteArray("pty") << "" << body({"run /etc/hostname"}) << 400 << QList<int>{} << "";
        QTest::newRow("restore names a file") << QByteArray("net") << "" << body({"restore /tmp/x.json"}) << 400 << QList<int>{} << "";
        QTest::newRow("diff names a file") << QByteArray("net") << "" << body({"diff /tmp/x.json"}) << 400 << QList<int>{} << "";
        QTest::newRow("link option") << QByteArray("net") << "" << body({"--tcp 10.0.0.1 status"}) << 400 << QList<int>{} << "";
        QTest::newRow("no commands") << QByteArray("net") << "" << body({}) << 400 << QList<int>{} << "";
        QTest::newRow("not JSON") << QByteArray("net") << "" << QByteArray("route B 3") << 400 << QList<int>{} << "";
        QTest::newRow("stale if_version") << QByteArray("net") << "" << body({"route B 3"}, {{"if_version", 1}}) << 409 << QList<int>{} << "";
        QTest::newRow("refused") << QByteArray("pty") << "err 002 LCK" << body({"lock on", "route B 3"}) << 502 << QList<int>{1} << "LCK001";
        QTest::newRow("another code") << QByteArray("net") << "code AUA LCK" << body({"lock on"}) << 502 << QList<int>{1} << "LCK001";
        QTest::newRow("silent") << QByteArray("net") << "silent MNU" << body({"menu up", "lock off"}) << 502 << QList<int>{1} << "MNU001";
        QTest::newRow("unknown unit") << QByteArray("attic") << "" << body({"route B 3"}) << 404 << QList<int>{} << "";
        QTest::newRow("link down") << QByteArray("gone") << "" << body({"route B 3"}) << 503 << QList<int>{} << "";
    }
    void run_results()
    {
        QFETCH(QByteArray, unit);
        QFETCH(QString, fault);
        QFETCH(QByteArray, body);
        QFETCH(int, http);
        QFETCH(QList<int>, statuses);
        QFETCH(QString, wire);
        if (!fault.isEmpty()) QVERIFY(sim(unit).apply_control(fault));
        clear_wires();
        const Response r = http_->request("POST", "/api/units/" + unit + "/run", body);
        QCOMPARE(r.status, http);
        QVERIFY2(r.head.contains("Content-Type: application/json"), r.head.constData());
        const QJsonObject o = r.json();
        QList<int> got;
        for (const QJsonValue& v : o.value("results").toArray()) got << v.toObject().value("status").toInt();
        QCOMPARE(got, statuses);
        if (http != 200) QVERIFY2(!o.value("error").toString().isEmpty(), r.body.constData());
        if (wire.isEmpty()) {
            QVERIFY(wires_quiet());
        } else {
            QTest::qWait(150); // nothing follows the answer either
            const QString sent = sim(unit).received_commands().join(' ');
            if (wire.endsWith(" ...")) QVERIFY2(sent.startsWith(wire.chopped(4)), qPrintable(sent));
            else QCOMPARE(sent, wire); // no reading after the commands: their answers are the state
            // The answer carries the state as the device reported it.
            QCOMPARE(o.value("state").toObject().value("format").toInt(), 1);
        }
        if (http == 200 && unit != "gone") QCOMPARE(o.value("state").toObject().value("routes").toObject().value(wire.contains("INP003") ? "B" : "A").toInt(),
                                                    wire.contains("INP003") ? 3 : 4);
    }

    void unit_document_and_409()
    {
        const QJsonObject doc = http_->request("GET", "/api/units/net").json();
        QCOMPARE(doc.value("format").toInt(), 1);
        QCOMPARE(doc.value("link").toObject().value("state").toString(), QString("up"));
        const int version = doc.value("version").toInt();
        QVERIFY(version > 0);
        // The device changes behind the hub's back; the next run that reads it raises the version.
        net_.device().state().locked = !net_.device().state().locked;
        const Response ok = http_->run("net", {"send LCK999"}, {{"if_version", version}});
        QCOMPARE(ok.status, 200);
        QVERIFY(ok.json().value("state").toObject().value("version").toInt() > version);
        clear_wires();
        QCOMPARE(http_->run("net", {"lock off"}, {{"if_version", version}}).status, 409);
        QVERIFY(wires_quiet());
        QCOMPARE(http_->request("GET", "/api/units/attic").status, 404);
        QCOMPARE(http_->request("GET", "/api/nothing").status, 404);
        // The document is the session's model: the sliders' maximums are not taken for their
        // amounts, and over RS-232 the network answers are in it.
        for (const QByteArray unit : {QByteArray("pty"), QByteArray("net")}) {
            const QJsonObject d = http_->request("GET", "/api/units/" + unit).json();
            const QJsonObject bezel = d.value("bezel").toObject();
            const auto& device = sim(unit).device().state();
            QCOMPARE(bezel.value("h").toInt(-1), device.bezel_h);
            QCOMPARE(bezel.value("v").toInt(-1), device.bezel_v);
            QCOMPARE(bezel.value("h_max").toInt(-1), device.bezel_h_max);
            QCOMPARE(bezel.value("v_max").toInt(-1), device.bezel_v_max);
            QCOMPARE(d.value("network").toObject().value("ip").isString(), unit == "pty");
        }
    }

    // A unit that restarts by itself (or drops the link) shows as down at once, without a poll,
    // and is linked again by itself once it listens again.
    void device_restart_without_poll()
    {
        net_.set_restart_ms(1500);
        auto state = [&] { return http_->request("GET", "/api/units/net").json().value("link").toObject().value("state"); };
        QVERIFY(net_.apply_control(QStringLiteral("restart")));
        QVERIFY(QTest::qWaitFor([&] { return state() == "down"; }, 1400));
        QVERIFY(QTest::qWaitFor([&] { return state() == "up"; }, kAnswerMs));
        QCOMPARE(http_->run("net", {"route C 2"}).status, 200);
        QCOMPARE(net_.device().state().routes[2], 2);
    }

    void restore()
    {
        const QJsonObject before = http_->request("GET", "/api/units/net").json();
        net_.device().state().routes[2] = before.value("routes").toObject().value("C").toInt() % 4 + 1;
        const Response r = http_->request("POST", "/api/units/net/restore", QJsonDocument(before).toJson());
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json().value("differences").toArray().size(), 0);
        QCOMPARE(net_.device().state().routes[2], before.value("routes").toObject().value("C").toInt());
        clear_wires();
        QCOMPARE(http_->request("POST", "/api/units/net/restore", "{\"format\": 1}").status, 400);
        QVERIFY(wires_quiet());
    }

    // Two event clients both see a change confirmed by the device within a second of its answer.
    void events_reach_two_clients()
    {
        EventClient a(*http_, "net"), b(*http_, "net");
        QVERIFY(QTest::qWaitFor([&] { return !a.events.isEmpty() && !b.events.isEmpty(); }, kAnswerMs));
        QCOMPARE(a.events.first().value("format").toInt(), 1);
        const int input = a.events.last().value("routes").toObject().value("D").toInt() % 4 + 1;
        const int seen = a.events.size();
        const Response r = http_->run("net", {QStringLiteral("route D %1").arg(input)});
        QCOMPARE(r.status, 200);
        QElapsedTimer since_answer;
        since_answer.start();
        auto has_change = [&](const EventClient& c) {
            return c.events.size() > seen && c.events.last().value("routes").toObject().value("D").toInt() == input;
        };
        QVERIFY(QTest::qWaitFor([&] { return has_change(a) && has_change(b); }, 1000));
        QVERIFY2(since_answer.elapsed() < 1000, qPrintable(QString::number(since_answer.elapsed())));
        QCOMPARE(a.events.last().value("version"), r.json().value("state").toObject().value("version"));

        // A reply the device sends by itself, outside any request or poll, reaches them too.
        const bool locked = a.events.last().value("lock") != "on";
        const int before = b.events.size();
        net_.device().state().locked = locked;
        clear_wires();
        QVERIFY(net_.apply_control(QStringLiteral("unsolicited LCK00%1").arg(locked ? 1 : 0)));
        QVERIFY(QTest::qWaitFor([&] { return b.events.size() > before && b.events.last().value("lock") == (locked ? "on" : "off"); }, 1000));
        QVERIFY(wires_quiet());
        // A recall the device reports by itself changes more than it says: the whole state is read.
        QVERIFY(net_.apply_control(QStringLiteral("unsolicited CAL001")));
        QVERIFY(QTest::qWaitFor([&] { return net_.received_commands().contains("VER999"); }, 1000));
    }

    // A unit that has gone silent keeps its own thread busy; the other answers as quickly as before.
    void silent_unit_does_not_slow_the_other()
    {
        auto time_run = [&] {
            QElapsedTimer t;
            t.start();
            const Response r = http_->run("net", {"lock off"});
            return r.status == 200 ? t.elapsed() : qint64(-1);
        };
        qint64 before = 0;
        for (int i = 0; i < 3; ++i) before = std::max(before, time_run());
        QVERIFY(before >= 0);
        QVERIFY(pty_.apply_control(QStringLiteral("silent")));
        QTcpSocket* stuck = http_->send("POST", "/api/units/pty/run", "{\"commands\": [\"route B 2\", \"route C 2\"]}");
        QTest::qWait(100);
        for (int i = 0; i < 3; ++i) {
            const qint64 t = time_run();
            QVERIFY(t >= 0);
            QVERIFY2(t < 2 * before + 500, qPrintable(QStringLiteral("%1 ms against %2 ms before").arg(t).arg(before)));
        }
        QCOMPARE(Http::finish(stuck).status, 502);
    }

    // Refused requests get their status and send nothing to the unit.
    void security_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<int>("body_bytes"); // 0: a route command
        QTest::addColumn<int>("http");
        const QByteArray own = "127.0.0.1:";
        QTest::newRow("no token") << QByteArray("POST") << QByteArray("/api/units/pty/run") << Headers{{"Authorization", ""}} << 0 << 401;
        QTest::newRow("wrong token") << QByteArray("POST") << QByteArray("/api/units/pty/run")
                                     << Headers{{"Authorization", "Bearer 0123456789abcdef0123456789abcdef"}} << 0 << 401;
        QTest::newRow("wrong cookie") << QByteArray("POST") << QByteArray("/api/units/pty/run")
                                      << Headers{{"Authorization", ""}, {"Cookie", "tavrion_hub_token=nope"}} << 0 << 401;
        QTest::newRow("foreign Host") << QByteArray("POST") << QByteArray("/api/units/pty/run") << Headers{{"Host", "evil.example"}} << 0 << 403;
        QTest::newRow("foreign Host, own port") << QByteArray("GET") << QByteArray("/api/units") << Headers{{"Host", "rebound.example:7720"}} << 0 << 403;
        QTest::newRow("foreign Origin") << QByteArray("POST") << QByteArray("/api/units/pty/run") << Headers{{"Origin", "http://evil.example"}} << 0 << 403;
        QTest::newRow("cross-site fetch") << QByteArray("POST") << QByteArray("/api/units/net/run") << Headers{{"Sec-Fetch-Site", "cross-site"}} << 0 << 403;
        QTest::newRow("oversized body") << QByteArray("POST") << QByteArray("/api/units/net/run") << Headers{} << 17 * 1024 << 413;
        QTest::newRow("events without token") << QByteArray("GET") << QByteArray("/api/units/net/events") << Headers{{"Authorization", ""}} << 0 << 401;
    }
    void security()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(Headers, headers);
        QFETCH(int, body_bytes);
        QFETCH(int, http);
        QByteArray body = "{\"commands\": [\"route B 1\"]}";
        if (body_bytes) body = "{\"commands\": [\"route B 1\"], \"pad\": \"" + QByteArray(body_bytes, 'x') + "\"}";
        clear_wires();
        const Response r = Http::finish(http_->send(method, path, method == "POST" ? body : QByteArray(), headers));
        QCOMPARE(r.status, http);
        QVERIFY(r.json().contains("error"));
        QVERIFY(wires_quiet());
    }

    // Signing in: /?token= sets a cookie that lasts a year and then opens the page and the API. A
    // browser that is not signed in, or comes by a name the hub does not serve, gets a short HTML
    // page that says what to do; a program asking the API keeps getting JSON.
    void sign_in_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<int>("http");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("says"); // in the body
        const QByteArray cookie = "tavrion_hub_token=" + token_;
        const Headers none{{"Authorization", ""}};
        QTest::newRow("page, signed in") << QByteArray("/") << Headers{{"Authorization", ""}, {"Cookie", cookie}} << 200
                                         << QByteArray("text/html") << QByteArray("<title>Tavrion</title>");
        QTest::newRow("page, no cookie") << QByteArray("/") << none << 401 << QByteArray("text/html") << QByteArray("tavrion-hub --show-url");
        QTest::newRow("page, old cookie") << QByteArray("/") << Headers{{"Authorization", ""}, {"Cookie", "tavrion_hub_token=0123456789abcdef"}}
                                          << 401 << QByteArray("text/html") << QByteArray("out of date");
        QTest::newRow("wrong token") << QByteArray("/?token=wrong") << none << 401 << QByteArray("text/html") << QByteArray("QR code");
        QTest::newRow("page, foreign Host") << QByteArray("/") << Headers{{"Host", "<b>evil</b>.example"}} << 403
                                            << QByteArray("text/html") << QByteArray("&lt;b&gt;evil&lt;/b&gt;.example");
        QTest::newRow("API, foreign Host") << QByteArray("/api/units") << Headers{{"Host", "evil.example"}} << 403
                                           << QByteArray("application/json") << QByteArray("\"error\"");
        QTest::newRow("API, no token") << QByteArray("/api/units") << none << 401 << QByteArray("application/json") << QByteArray("\"error\"");
        QTest::newRow("API, cookie") << QByteArray("/api/units") << Headers{{"Authorization", ""}, {"Cookie", cookie}} << 200
                                     << QByteArray("application/json") << QByteArray("\"units\"");
    }
    void sign_in()
    {
        QFETCH(QByteArray, path);
        QFETCH(Headers, headers);
        QFETCH(int, http);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, says);
        clear_wires();
        const Response r = http_->request("GET", path, {}, headers);
        QCOMPARE(r.status, http);
        QVERIFY2(r.head.contains("Content-Type: " + type), r.head.constData());
        QVERIFY2(r.body.contains(says), r.body.constData());
        // Every page forbids loading anything from elsewhere; the sign-in pages run no script at all.
        if (type == "text/html") QVERIFY(r.head.contains("Content-Security-Policy: default-src 'none'"));
        if (type == "text/html" && http != 200) QVERIFY(!r.body.contains("<script"));
        QVERIFY(wires_quiet());
    }

    void sign_in_cookie_lasts()
    {
        const Response page = http_->request("GET", "/", {}, {{"Authorization", ""}, {"Cookie", "tavrion_hub_token=" + token_}});
        // Nothing from elsewhere, and text is never put in as markup.
        for (const char* banned : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write", "http://", "https://", " src="})
            QVERIFY2(!page.body.contains(banned), banned);
        const QByteArray set = "Set-Cookie: tavrion_hub_token=" + token_ + "; HttpOnly; SameSite=Strict; Path=/; Max-Age=31536000";
        const Response plain = http_->request("GET", "/?token=" + token_, {}, {{"Authorization", ""}});
        QCOMPARE(plain.status, 303);
        QVERIFY2(plain.head.contains(set + "\r\n"), plain.head.constData());
        // Behind a TLS proxy the cookie is sent over https only.
        for (const Headers& proxy : {Headers{{"X-Forwarded-Proto", "https"}}, Headers{{"Forwarded", "for=10.0.0.9;proto=https"}}}) {
            Headers h = proxy;
            h.append(qMakePair(QByteArray("Authorization"), QByteArray()));
            const Response tls = http_->request("GET", "/?token=" + token_, {}, h);
            QVERIFY2(tls.head.contains(set + "; Secure\r\n"), tls.head.constData());
        }
        const Response api = http_->request("GET", "/api/units", {}, {{"Authorization", ""}, {"Cookie", "tavrion_hub_token=" + token_}});
        QCOMPARE(api.json().value("units").toArray().size(), 3);
        // The page's own POST carries its Origin: taken.
        QCOMPARE(http_->request("POST", "/api/units/net/run", "{\"commands\": [\"lock off\"]}",
                                {{"Origin", "http://127.0.0.1:" + QByteArray::number(port_)}}).status, 200);
    }

    // --show-url prints what a browser elsewhere can open: the listening port, the --allow-host
    // name, never 0.0.0.0; and the first address as a QR code.
    void show_url_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("first"); // the first line, before the token
        QTest::newRow("loopback, own port") << QStringList{"--listen", "127.0.0.1:4567"} << "http://127.0.0.1:4567/?token=";
        QTest::newRow("allowed name") << QStringList{"--listen", "0.0.0.0:8080", "--allow-host", "Tavrion.lan"} << "http://tavrion.lan:8080/?token=";
        QTest::newRow("all addresses") << QStringList{"--listen", "0.0.0.0:4567"} << "http://";
        QTest::newRow("default") << QStringList{} << "http://127.0.0.1:7720/?token=";
    }
    void show_url()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, first);
        QProcess p;
        p.start(kHub, QStringList{"--show-url", "--token-file", path("hub.token")} + args);
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'));
        QVERIFY2(lines[0].startsWith(first) && lines[0].endsWith(QString::fromLatin1(token_)), qPrintable(lines[0]));
        for (const QString& line : lines) QVERIFY2(!line.startsWith("http://0.0.0.0"), qPrintable(line));
        QVERIFY2(lines[0].contains(QStringLiteral(":%1/").arg(args.isEmpty() ? 7720 : args[1].section(':', 1).toInt())), qPrintable(lines[0]));
        // The QR code: square blocks of a version-3-or-larger symbol, one width on every line.
        const int qr = lines.indexOf(QString()) + 1;
        QVERIFY(qr > 0 && qr < lines.size());
        const int width = lines[qr].size();
        QVERIFY2(width >= 29 + 4, qPrintable(lines[qr]));
        int rows = 0;
        for (int i = qr; i < lines.size() && !lines[i].isEmpty(); ++i, ++rows) QCOMPARE(lines[i].size(), width);
        QCOMPARE(rows, (width + 1) / 2);
        QVERIFY(lines.join(QString()).contains(QChar(0x2588)));
    }

    // The addresses offered when listening on all of them are this machine's own, and the hub
    // answers requests that name them; loopback and link-local addresses are not offered.
    void lan_addresses()
    {
        tavrion::hub::HubOptions o;
        o.listen_address = QHostAddress::AnyIPv4;
        o.listen_port = 7720;
        const QList<QHostAddress> machine{QHostAddress("127.0.0.1"), QHostAddress("169.254.3.4"), QHostAddress("192.168.20.7"),
                                          QHostAddress("10.1.2.3")};
        QCOMPARE(tavrion::hub::sign_in_urls(o, "tok", machine),
                 (QStringList{"http://192.168.20.7:7720/?token=tok", "http://10.1.2.3:7720/?token=tok"}));
        const tavrion::hub::HostRules rules(o, 7720);
        for (const QHostAddress& own : QNetworkInterface::allAddresses())
            if (own.protocol() == QAbstractSocket::IPv4Protocol)
                QVERIFY2(rules.allowed(own.toString().toLatin1() + ":7720"), qPrintable(own.toString()));
        QVERIFY(!rules.allowed("192.0.2.254:7720") || QNetworkInterface::allAddresses().contains(QHostAddress("192.0.2.254")));
        QVERIFY(!rules.allowed("rebound.example:7720"));
    }

    // With poll_seconds, a change made on the device itself shows; over TCP a restart (power on,
    // or the device's own) is followed until the unit answers again.
    void poll_and_restart_course()
    {
        tavrion_sim::SimServer sim;
        sim.set_restart_ms(800);
        QVERIFY(sim.listen_tcp(QHostAddress::LocalHost, 0));
        QProcess hub;
        const quint16 port = start_hub(hub, write_units(path("polled.json"), QJsonArray{QJsonObject{
            {"id", "polled"}, {"tcp", QStringLiteral("127.0.0.1:%1").arg(sim.tcp_port())}}}, 1), path("hub.token"));
        QVERIFY(port);
        const Http http(port, token_);
        auto doc = [&] { return http.request("GET", "/api/units/polled").json(); };
        QVERIFY(QTest::qWaitFor([&] { return doc().value("power") == "on"; }, kAnswerMs));
        sim.device().state().routes[3] = 1; // output D on input 1, as from the front panel
        QVERIFY(QTest::qWaitFor([&] { return doc().value("routes").toObject().value("D").toInt() == 1; }, 5000));

        const Response r = http.run("polled", {"power standby", "power on", "route D 2"});
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json().value("results").toArray().size(), 3);
        QCOMPARE(sim.device().state().routes[3], 2);

        QVERIFY(sim.apply_control(QStringLiteral("restart")));
        QVERIFY(QTest::qWaitFor([&] { return doc().value("link").toObject().value("state") == "down"; }, 5000));
        QVERIFY(QTest::qWaitFor([&] { return doc().value("link").toObject().value("state") == "up"; }, kAnswerMs));
        QCOMPARE(http.run("polled", {"route D 3"}).status, 200);
        hub.terminate();
        QVERIFY(hub.waitForFinished(30000));
    }

    // A units file the hub cannot use stops it with a message naming the file and the place.
    void bad_units_file_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("place");
        QTest::newRow("not JSON") << QByteArray("{\"units\": [\n  {\"id\": \"a\" \"tcp\": \"x\"}]}") << "line 2, column";
        QTest::newRow("no link") << QByteArray("{\"units\": [{\"id\": \"a\"}]}") << "units[0]";
        QTest::newRow("both links") << QByteArray("{\"units\": [{\"id\": \"a\", \"tcp\": \"h\", \"serial\": \"COM1\"}]}") << "units[0]";
        QTest::newRow("bad COM port") << QByteArray("{\"units\": [{\"id\": \"a\", \"serial\": \"COM12\"}]}") << "units[0].serial";
        QTest::newRow("id twice") << QByteArray("{\"units\": [{\"id\": \"a\", \"tcp\": \"h\"}, {\"id\": \"a\", \"tcp\": \"g\"}]}") << "units[1].id";
        QTest::newRow("poll") << QByteArray("{\"units\": [{\"id\": \"a\", \"tcp\": \"h\"}], \"poll_seconds\": -1}") << "poll_seconds";
        QTest::newRow("unknown key") << QByteArray("{\"units\": [{\"id\": \"a\", \"tcp\": \"h\", \"port\": 1}]}") << "units[0].port";
    }
    void bad_units_file()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, place);
        QFile f(path("bad.json"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        QProcess p;
        p.start(kHub, {"--units", path("bad.json"), "--listen", "127.0.0.1:0", "--token-file", path("hub.token")});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 2);
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        QVERIFY2(err.contains(path("bad.json") + ": " + place), qPrintable(err));
    }
};

QTEST_GUILESS_MAIN(TestHub)
#include "test_hub.moc"
