// The remote configuration client against its stand-in: the requests as they go over the wire, the record
// encoding, the answer handling in process, and, through the real `checkupdate` executable, the maintenance
// entry, the publisher commands and every network failure ending the process with status 1.
#include "checkupdate.h"
#include "config_service.h"
#include "platform/signature.h"
#include "support/support.h"

#include <QRegularExpression>
#include <QtTest>

#include <sys/stat.h>

using platform::json::Json;
using Operation = standin::ConfigService::Operation;

Q_DECLARE_METATYPE(Operation)

namespace {

const QString kCheckupdate = QStringLiteral(SONVIRE_BIN_DIR "/checkupdate");

// The record with Chinese release notes (a character outside the BMP among them), and the exact text the
// service must receive: the JSON text with ", " and ": " and \u escapes, in UTF-8, in padded Base64.
Json chineseRecord()
{
    Json record = Json::object();
    record["version"] = "1.0.2.3";
    record["downloadpath"] = "https://share.example/s/iAbc?pwd=a+b";
    record["information"] = u8"修复了下载\n新增 😀 表情\t\"引号\" \\ 完~~";
    return record;
}
const char kChineseRecordBase64[] = "eyJ2ZXJzaW9uIjogIjEuMC4yLjMiLCAiZG93bmxvYWRwYXRoIjogImh0dHBzOi8vc2hhcmUu"
                                    "ZXhhbXBsZS9zL2lBYmM/cHdkPWErYiIsICJpbm"
                                    "Zvcm1hdGlvbiI6ICJcdTRmZWVcdTU5MGRcdTRlODZcdTRlMGJcdThmN2Rcblx1NjViMFx1NT"
                                    "g5ZSBcdWQ4M2RcdWRlMDAgXHU4ODY4XHU2MGM1"
                                    "XHRcIlx1NWYxNVx1NTNmN1wiIFxcIFx1NWI4Y35+In0=";
const char kBuiltInRecordBase64[] =
    "eyJ2ZXJzaW9uIjogIjEuMC4xLjEiLCAiZG93bmxvYWRwYXRoIjogIiIsICJpbmZvcm1hdGlvbiI6ICIifQ==";

// "LEVEL: message" of every log line in a child's standard error.
QStringList levelMessages(const QByteArray &err)
{
    static const QRegularExpression line(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3}  [\\w.]+\\[line:\\d+\\]  ([A-Z]+: .*)$"));
    QStringList out;
    for (const QString &text : QString::fromUtf8(err).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = line.match(text);
        out << (m.hasMatch() ? m.captured(1) : QStringLiteral("UNFORMATTED: ") + text);
    }
    return out;
}

QString lastLine(const QByteArray &err)
{
    const QStringList lines = QString::fromUtf8(err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last();
}

} // namespace

class TestCheckUpdate : public QObject
{
    Q_OBJECT

    std::unique_ptr<standin::Server> server;
    std::unique_ptr<standin::ConfigService> service;
    QString secondId, secondSecret;

    QMap<QString, QString> childEnv() const
    {
        return {{"SONVIRE_CONFIG_URL", service->baseUrl()},
                {"SONVIRE_APP_ID", service->appId()},
                {"SONVIRE_APP_SECRET", service->appSecret()}};
    }

    support::ProcessResult runCheckupdate(const QStringList &args, QMap<QString, QString> env = {})
    {
        const QMap<QString, QString> base = childEnv();
        for (auto it = base.cbegin(); it != base.cend(); ++it)
            if (!env.contains(it.key()))
                env.insert(it.key(), it.value());
        return support::runProcess(kCheckupdate, args, {}, env);
    }

    QList<standin::RecordedRequest> requestsTo(const QByteArray &path) const
    {
        QList<standin::RecordedRequest> out;
        for (const auto &r : server->requests())
            if (r.path == path)
                out << r;
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        standin::trustTestCa();
        QVERIFY2(QFileInfo::exists(kCheckupdate), qPrintable(kCheckupdate));
    }

    void init()
    {
        server = std::make_unique<standin::Server>();
        service = std::make_unique<standin::ConfigService>(*server);
        service->addProduct(QStringLiteral("first"), QStringLiteral("not the tool's"));
        const Json second = service->addProduct(QStringLiteral("sonvire"), QStringLiteral("the tool"));
        secondId = QString::fromStdString(second["productId"].get<std::string>());
        secondSecret = QString::fromStdString(second["secret"].get<std::string>());
        qputenv("SONVIRE_CONFIG_URL", service->baseUrl().toUtf8());
        qputenv("SONVIRE_APP_ID", service->appId().toUtf8());
        qputenv("SONVIRE_APP_SECRET", service->appSecret().toUtf8());
    }

    void cleanup()
    {
        service.reset();
        server.reset();
    }

    // Keys in their order, values unchanged but for what cannot stand in an address ("+", "/", "=", "&"
    // stay).
    void queryStrings_data()
    {
        QTest::addColumn<Operation>("op");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        const QByteArray account = "user_id=sonvire-test";
        QTest::newRow("create") << Operation::Add << QByteArray("GET")
                                << QByteArray(
                                       "/api/admin/user/product/add?name=%E6%96%B0%20%E4%BA%A7%E5%93%81"
                                       "&desc=a+b/c=d&e&user_id=sonvire-test&app_id=sonvire-test"
                                       "&app_secret=k+Y/3x=q");
        QTest::newRow("list") << Operation::List << QByteArray("GET")
                              << QByteArray(
                                     "/api/admin/user/product/list?user_id=sonvire-test&app_id=sonvire-test"
                                     "&app_secret=k+Y/3x=q");
        QTest::newRow("set")
            << Operation::Set << QByteArray("POST")
            << QByteArray("/api/remote_config/set?user_id=sonvire-test&secret=ps2+a/b=&product_id=prod-2"
                          "&config=eyJ2ZXJzaW9uIjogIjEifQ==&app_id=sonvire-test&app_secret=k+Y/3x=q");
        QTest::newRow("get")
            << Operation::Get << QByteArray("GET")
            << QByteArray("/api/remote_config/get?user_id=sonvire-test&secret=ps2+a/b=&product_id=prod-2"
                          "&app_id=sonvire-test&app_secret=k+Y/3x=q");
    }
    void queryStrings()
    {
        QFETCH(Operation, op);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        const QString id = service->appId(), secret = service->appSecret();
        switch (op) {
        case Operation::Add:
            QVERIFY(create_new_product(QStringLiteral("新 产品"), QStringLiteral("a+b/c=d&e"), id, secret));
            break;
        case Operation::List:
            QVERIFY(get_product_list(id, secret));
            break;
        case Operation::Set: {
            Json record = Json::object();
            record["version"] = "1";
            QVERIFY(set_remote_config(id, secret, secondSecret, secondId, record));
            break;
        }
        case Operation::Get:
            service->setRecord(secondId, chineseRecord());
            QVERIFY(get_remote_config(id, secret, secondSecret, secondId));
            break;
        }
        const auto requests = server->requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].method, method);
        QCOMPARE(requests[0].target, target);
        QVERIFY(requests[0].body.isEmpty());
        // Only the client's defaults: no header of the module's own.
        for (const QByteArray &name : {QByteArray("cookie"), QByteArray("referer"), QByteArray("user-agent")})
            QVERIFY2(!requests[0].header(name), name.constData());
    }

    // No cookie and no connection carries over from one call to the next.
    void callsStandAlone()
    {
        service->queueHandler(Operation::List, [](const httplib::Request &, httplib::Response &res) {
            res.set_header("Set-Cookie", "session=1; Path=/");
            standin::reply(res, 200, standin::ConfigService::answerBody(1, "", Json::array()),
                           "application/json");
        });
        QVERIFY(get_product_list(service->appId(), service->appSecret()));
        QVERIFY(get_product_list(service->appId(), service->appSecret()));
        const auto requests = server->requests();
        QCOMPARE(requests.size(), 2);
        QVERIFY(!requests[1].header("cookie"));
        QVERIFY(requests[0].connection != requests[1].connection);
    }

    void recordEncodingAndReadBack()
    {
        support::LogCapture log;
        QVERIFY(set_remote_config(service->appId(), service->appSecret(), secondSecret, secondId,
                                  chineseRecord()));
        QCOMPARE(service->receivedConfigs(), QStringList{QLatin1String(kChineseRecordBase64)});
        QVERIFY(service->record(secondId) == chineseRecord());

        log.clear();
        const auto config = get_remote_config(service->appId(), service->appSecret(), secondSecret, secondId);
        QVERIFY(config);
        QCOMPARE(config->version, QStringLiteral("1.0.2.3"));
        QCOMPARE(config->downloadpath, QStringLiteral("https://share.example/s/iAbc?pwd=a+b"));
        QCOMPARE(config->information, QStringLiteral("修复了下载\n新增 😀 表情\t\"引号\" \\ 完~~"));
        QVERIFY(!config->signature);
        QCOMPARE(log.levelMessages(),
                 QStringList({QStringLiteral("INFO: Product's configuration get success!"),
                              QStringLiteral("INFO: productConfig:{'version': '1.0.2.3', 'downloadpath': "
                                             "'https://share.example/s/iAbc?pwd=a+b', 'information': "
                                             "'修复了下载\\n新增 😀 表情\\t\"引号\" \\\\ 完~~'}")}));
    }

    void signatureMemberIsHandedOut()
    {
        Json record = chineseRecord();
        record["signature"] = "c2lnbmF0dXJl";
        service->setRecord(secondId, record);
        const auto config = get_remote_config(service->appId(), service->appSecret(), secondSecret, secondId);
        QVERIFY(config);
        QCOMPARE(config->signature, std::optional<QString>(QStringLiteral("c2lnbmF0dXJl")));
        QCOMPARE(config->version, QStringLiteral("1.0.2.3"));
    }

    // Answers of status 200: the operation's line at its level, and a result or none.
    void answers_data()
    {
        QTest::addColumn<Operation>("op");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("result");
        const auto O = [](int code, const char *msg, const char *data) {
            return QStringLiteral("{\"code\": %1, \"msg\": \"%2\", \"data\": %3}")
                .arg(code)
                .arg(QString::fromUtf8(msg), QLatin1String(data));
        };
        // An answer whose "productConfig" is the given JSON text.
        const auto withConfig = [](const char *recordText) {
            Json answer = {{"code", 1}, {"msg", ""}, {"data", {{"productConfig", recordText}}}};
            return QString::fromStdString(answer.dump());
        };
        QTest::newRow("create ok") << Operation::Add << O(1, "", "{\"productId\": \"p\", \"secret\": \"s\"}")
                                   << "INFO: Product create success!" << true;
        QTest::newRow("create code 0")
            << Operation::Add << O(0, "名称重复", "null") << "WARNING: Product create failed!" << false;
        QTest::newRow("list ok") << Operation::List << O(1, "", "[]") << "INFO: Product list get success!"
                                 << true;
        QTest::newRow("list code 0") << Operation::List << O(0, "认证失败", "[]")
                                     << "WARNING: Product list get failed!" << false;
        QTest::newRow("list code 1.0") << Operation::List << "{\"code\": 1.0, \"data\": [{}]}"
                                       << "INFO: Product list get success!" << true;
        QTest::newRow("list code text")
            << Operation::List << "{\"code\": \"1\", \"data\": []}"
            << "WARNING: Product list get failed! The answer has no numeric \"code\"." << false;
        QTest::newRow("list not json")
            << Operation::List << "<html>502</html>"
            << "WARNING: Product list get failed! The answer is not a JSON object." << false;
        const QString deep = QString(100000, QLatin1Char('[')) + QString(100000, QLatin1Char(']'));
        QTest::newRow("list nests too deep")
            << Operation::List << O(1, "", "[]").replace(QLatin1String("[]"), deep)
            << "WARNING: Product list get failed! The answer nests deeper than 64 levels." << false;
        QTest::newRow("list data not list")
            << Operation::List << O(1, "", "{}")
            << "WARNING: Product list get failed! The answer's \"data\" is missing or not a list." << false;
        QTest::newRow("set msg decides, code 0") << Operation::Set << O(0, "配置设置成功", "null")
                                                 << "INFO: Product's configuration set success!" << true;
        QTest::newRow("set other msg, code 1") << Operation::Set << O(1, "配置设置成功!", "null")
                                               << "WARNING: Product's configuration set failed!" << false;
        QTest::newRow("set no msg")
            << Operation::Set << "{\"code\": 1}"
            << "WARNING: Product's configuration set failed! The answer has no text \"msg\"." << false;
        QTest::newRow("get code 0") << Operation::Get << O(0, "配置不存在", "null")
                                    << "WARNING: Product's configuration get failed!" << false;
        QTest::newRow("get config not json")
            << Operation::Get << O(1, "", "{\"productConfig\": \"{version\"}")
            << "WARNING: Product's configuration get failed! \"productConfig\" is not the JSON text of an "
               "object."
            << false;
        QTest::newRow("get config nests too deep")
            << Operation::Get
            << withConfig(("{\"version\": \"1\", \"downloadpath\": \"\", \"information\": \"\", \"x\": " +
                           deep + "}")
                              .toUtf8()
                              .constData())
            << "WARNING: Product's configuration get failed! \"productConfig\" nests deeper than 64 levels."
            << false;
        QTest::newRow("get config missing")
            << Operation::Get << O(1, "", "{\"productId\": \"prod-2\"}")
            << "WARNING: Product's configuration get failed! The answer has no text \"productConfig\"."
            << false;
        QTest::newRow("get record lacks information")
            << Operation::Get << withConfig("{\"version\": \"1.0.3.0\", \"downloadpath\": \"x\"}")
            << "WARNING: Product's configuration get failed! The record has no text \"information\"."
            << false;
        QTest::newRow("get signature not text")
            << Operation::Get
            << withConfig(
                   "{\"version\": \"1\", \"downloadpath\": \"\", \"information\": \"\", \"signature\": 5}")
            << "WARNING: Product's configuration get failed! The record's \"signature\" is not a text."
            << false;
    }
    void answers()
    {
        QFETCH(Operation, op);
        QFETCH(QString, body);
        QFETCH(QString, line);
        QFETCH(bool, result);
        service->queueAnswer(op, 200, body.toStdString());
        support::LogCapture log;
        const QString id = service->appId(), secret = service->appSecret();
        bool got = false;
        switch (op) {
        case Operation::Add:
            got = create_new_product(QStringLiteral("n"), QStringLiteral("d"), id, secret).has_value();
            break;
        case Operation::List:
            got = get_product_list(id, secret).has_value();
            break;
        case Operation::Set:
            got = set_remote_config(id, secret, secondSecret, secondId, chineseRecord());
            break;
        case Operation::Get:
            got = get_remote_config(id, secret, secondSecret, secondId).has_value();
            break;
        }
        QCOMPARE(got, result);
        QCOMPARE(log.levelMessages(), QStringList{line});
    }

    void productListKeepsOrderAndKeys()
    {
        const auto list = get_product_list(service->appId(), service->appSecret());
        QVERIFY(list && list->is_array());
        QCOMPARE(int(list->size()), 2);
        QString why;
        const auto keys = product_keys(*list, 1, &why);
        QVERIFY2(keys, qPrintable(why));
        QCOMPARE(keys->productId, secondId);
        QCOMPARE(keys->secret, secondSecret);
    }

    void productKeysRefusals_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("why");
        QTest::newRow("one product") << "[{\"productId\": \"a\", \"secret\": \"s\"}]"
                                     << "the product list has 1 product(s), none at index 1";
        QTest::newRow("not a list") << "{}"
                                    << "the product list is not a list";
        QTest::newRow("no secret") << "[{}, {\"productId\": \"b\"}]"
                                   << "the product at index 1 has no text \"secret\"";
        QTest::newRow("numeric id") << "[{}, {\"productId\": 7, \"secret\": \"s\"}]"
                                    << "the product at index 1 has no text \"productId\"";
    }
    void productKeysRefusals()
    {
        QFETCH(QString, list);
        QFETCH(QString, why);
        QString reason;
        QVERIFY(!product_keys(Json::parse(list.toStdString()), 1, &reason));
        QCOMPARE(reason, why);
    }

    void maintenanceEntryPublishesBuiltInRecordForSecondProduct()
    {
        const auto r = runCheckupdate({});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(levelMessages(r.err),
                 QStringList({QStringLiteral("INFO: Product list get success!"),
                              QStringLiteral("INFO: Product's configuration set success!")}));
        QCOMPARE(service->receivedConfigs(), QStringList{QLatin1String(kBuiltInRecordBase64)});
        QVERIFY(!service->record(QStringLiteral("prod-1")));
        const auto stored = service->record(secondId);
        QVERIFY(stored);
        QCOMPARE(QString::fromStdString(stored->dump()),
                 QStringLiteral("{\"version\":\"1.0.1.1\",\"downloadpath\":\"\",\"information\":\"\"}"));
        QVERIFY(!r.err.contains(service->appSecret().toUtf8()));
    }

    void maintenanceEntryWithOneProductSetsNothing()
    {
        service.reset();
        server.reset();
        server = std::make_unique<standin::Server>();
        service = std::make_unique<standin::ConfigService>(*server);
        service->addProduct(QStringLiteral("only"));
        const auto r = runCheckupdate({});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(
            levelMessages(r.err).value(1),
            QStringLiteral("ERROR: The configuration is not set: the product list has 1 product(s), none at "
                           "index 1!"));
        QVERIFY(requestsTo("/api/remote_config/set").isEmpty());
    }

    // Every network failure of every operation ends the real process at once with status 1 after one line.
    void networkFailuresEndTheProcess_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("before"); // the lines logged before the error line
        const QStringList none;
        const QStringList listed = {QStringLiteral("INFO: Product list get success!")};
        QTest::newRow("list 204") << QStringList() << "list 204" << none;
        QTest::newRow("list 404 after redirect") << QStringList() << "list redirect 404" << none;
        QTest::newRow("list refused") << QStringList() << "refused" << none;
        QTest::newRow("list untrusted certificate") << QStringList() << "untrusted" << none;
        // The answer stops after a few bytes: the request's time-out (30 s in all) ends the wait.
        QTest::newRow("list stalls") << QStringList() << "list stall" << none;
        QTest::newRow("set 500") << QStringList() << "set 500" << listed;
        QTest::newRow("get 404") << QStringList{"show"} << "get 404" << listed;
        QTest::newRow("create 502") << QStringList{"create", "新产品", "desc"} << "create 502" << none;
    }
    void networkFailuresEndTheProcess()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, fault);
        QFETCH(QStringList, before);
        QMap<QString, QString> env;
        std::unique_ptr<standin::Server> untrusted;
        std::unique_ptr<standin::ConfigService> untrustedService;
        if (fault == "list 204") {
            service->queueAnswer(Operation::List, 204, "");
        } else if (fault == "list redirect 404") {
            service->queueHandler(Operation::List, [](const httplib::Request &, httplib::Response &res) {
                standin::redirect(res, 302, "/moved/list");
            });
        } else if (fault == "list stall") {
            service->queueHandler(Operation::List, [](const httplib::Request &, httplib::Response &res) {
                standin::stalledBody(res, standin::ConfigService::answerBody(1, "", Json::array()), 5, 300,
                                     200, "application/json");
            });
        } else if (fault == "refused") {
            env.insert("SONVIRE_CONFIG_URL", standin::refusedUrl());
        } else if (fault == "untrusted") {
            untrusted = std::make_unique<standin::Server>(standin::Server::Transport::HttpsUntrusted);
            untrustedService = std::make_unique<standin::ConfigService>(*untrusted);
            env.insert("SONVIRE_CONFIG_URL", untrustedService->baseUrl());
        } else if (fault == "set 500") {
            service->queueAnswer(Operation::Set, 500, "{\"code\": 1, \"msg\": \"配置设置成功\"}");
        } else if (fault == "get 404") {
            service->setRecord(secondId, chineseRecord());
            service->queueAnswer(Operation::Get, 404, "not found", "text/plain");
        } else if (fault == "create 502") {
            service->queueAnswer(Operation::Add, 502, "{\"code\": 1, \"data\": {}}");
        }
        const auto r = runCheckupdate(args, env);
        QCOMPARE(r.exitCode, 1);
        const QStringList lines = levelMessages(r.err);
        // A refused certificate is named, with why, before the line that ends the process.
        if (untrusted)
            before << QStringLiteral(
                "WARNING: "
                "远程配置服务的证书无法验证：证书的颁发机构不受信任。为安全起见，程序没有与它通信。");
        QCOMPARE(lines.mid(0, before.size() - (untrusted ? 1 : 0)),
                 before.mid(0, before.size() - (untrusted ? 1 : 0)));
        if (untrusted)
            QVERIFY2(lines.value(before.size() - 1).startsWith(before.last() + QStringLiteral(" (")),
                     qPrintable(lines.value(before.size() - 1)));
        QCOMPARE(lines.size(), before.size() + 1);
        QCOMPARE(lines.last(), QStringLiteral("ERROR: Please check the net, can not connect the api!"));
        QVERIFY2(lastLine(r.err).contains(QLatin1String("  checkupdate.cpp[line:")), r.err.constData());
        QVERIFY(!r.err.contains(service->appSecret().toUtf8()));
        if (fault == "list redirect 404") {
            QCOMPARE(server->requests().last().path, QByteArray("/moved/list"));
        }
        if (untrusted) {
            QCOMPARE(untrusted->requestCount(), 0);
        }
    }

    void keygenAndPublishSignedRelease()
    {
        support::TempFolder folder;
        const QString pub = folder.filePath("update.pub"), sec = folder.filePath("update.key");
        const auto keygen = runCheckupdate({"keygen", pub, sec});
        QCOMPARE(keygen.exitCode, 0);
        const QString publicKey = QString::fromLatin1(keygen.out.trimmed());
        QVERIFY(platform::signature::decodeKey(publicKey, 32));
        QCOMPARE(QString::fromLatin1(folder.read("update.pub").trimmed()), publicKey);
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(sec).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        QVERIFY(platform::signature::decodeKey(QString::fromLatin1(folder.read("update.key").trimmed()), 64));

        // An existing key is never overwritten.
        const QByteArray keyBefore = folder.read("update.key");
        QCOMPARE(runCheckupdate({"keygen", folder.filePath("other.pub"), sec}).exitCode, 1);
        QCOMPARE(folder.read("update.key"), keyBefore);
        QVERIFY(!folder.exists("other.pub"));

        QVERIFY(folder.write("1.0.3.0.zip", QByteArray("PK\x03\x04 package bytes", 19)));
        QVERIFY(folder.write("notes.txt", QStringLiteral("新版本：\n1. 修复下载 😀").toUtf8()));
        const QString link = QStringLiteral("https://share.example/iXyz");
        const auto publish = runCheckupdate({"publish", "--key", sec, "--version", "1.0.3.0", "--package",
                                             folder.filePath("1.0.3.0.zip"), "--link", link, "--notes",
                                             folder.filePath("notes.txt")});
        QCOMPARE(publish.exitCode, 0);
        QCOMPARE(levelMessages(publish.err).last(),
                 QStringLiteral("INFO: Product's configuration set success!"));
        const auto stored = service->record(secondId);
        QVERIFY(stored);
        QStringList keys;
        for (auto it = stored->begin(); it != stored->end(); ++it)
            keys << QString::fromStdString(it.key());
        QCOMPARE(keys, QStringList({"version", "downloadpath", "information", "signature"}));

        // What the update gate reads verifies against the package with the printed key.
        const auto config = get_remote_config(service->appId(), service->appSecret(), secondSecret, secondId);
        QVERIFY(config && config->signature);
        QCOMPARE(config->version, QStringLiteral("1.0.3.0"));
        QCOMPARE(config->downloadpath, link);
        QCOMPARE(config->information, QStringLiteral("新版本：\n1. 修复下载 😀"));
        const auto hash = platform::signature::sha256Hex(folder.filePath("1.0.3.0.zip"));
        QVERIFY(hash);
        QVERIFY(platform::signature::verify(publicKey, config->version, *hash, *config->signature).ok());
    }

    // A release signs its package on the machine that holds the key; publishing needs only the signature.
    // Both refuse a signature that the key built into the program (SONVIRE_UPDATE_KEY) would refuse.
    void signThenPublish_data()
    {
        QTest::addColumn<QString>("programKey"); // SONVIRE_UPDATE_KEY: "", "pair" or "other"
        QTest::addColumn<bool>("tampered");      // publish gets the signature with one byte changed
        QTest::addColumn<bool>("published");
        QTest::newRow("no program key") << "" << false << true;
        QTest::newRow("the key's pair") << "pair" << false << true;
        QTest::newRow("another key") << "other" << false << false;
        QTest::newRow("changed signature") << "pair" << true << false;
    }
    void signThenPublish()
    {
        QFETCH(QString, programKey);
        QFETCH(bool, tampered);
        QFETCH(bool, published);
        support::TempFolder folder;
        const QString sec = folder.filePath("update.key");
        const auto keygen = runCheckupdate({"keygen", folder.filePath("update.pub"), sec});
        QCOMPARE(keygen.exitCode, 0);
        const QString publicKey = QString::fromLatin1(keygen.out.trimmed());
        QVERIFY(folder.write("1.0.3.0.zip", "the package"));
        QVERIFY(folder.write("notes.txt", "notes"));
        QMap<QString, QString> env;
        if (programKey == "pair")
            env.insert("SONVIRE_UPDATE_KEY", publicKey);
        else if (programKey == "other")
            env.insert("SONVIRE_UPDATE_KEY",
                       QString::fromLatin1(platform::signature::keypair().publicKey.toBase64()));

        const auto signing = runCheckupdate(
            {"sign", "--key", sec, "--version", "1.0.3.0", "--package", folder.filePath("1.0.3.0.zip")}, env);
        const QString signature = QString::fromLatin1(signing.out.trimmed());
        if (programKey == "other") {
            QCOMPARE(signing.exitCode, 1);
            QVERIFY2(signing.err.startsWith("checkupdate: SONVIRE_UPDATE_KEY"), signing.err.constData());
            QVERIFY(signature.isEmpty());
            QCOMPARE(server->requestCount(), 0);
            return;
        }
        QCOMPARE(signing.exitCode, 0);
        const auto hash = platform::signature::sha256Hex(folder.filePath("1.0.3.0.zip"));
        QVERIFY(hash);
        QVERIFY(platform::signature::verify(publicKey, "1.0.3.0", *hash, signature).ok());
        QCOMPARE(server->requestCount(), 0); // signing speaks to no service

        QByteArray given = QByteArray::fromBase64(signature.toLatin1());
        if (tampered)
            given[10] = char(given.at(10) ^ 1);
        const auto publish =
            runCheckupdate({"publish", "--signature", QString::fromLatin1(given.toBase64()), "--version",
                            "1.0.3.0", "--package", folder.filePath("1.0.3.0.zip"), "--link",
                            "https://share.example/x", "--notes", folder.filePath("notes.txt")},
                           env);
        QCOMPARE(publish.exitCode, published ? 0 : 1);
        QCOMPARE(requestsTo("/api/remote_config/set").size(), published ? 1 : 0);
        if (published)
            QCOMPARE(QString::fromStdString((*service->record(secondId))["signature"].get<std::string>()),
                     signature);
    }

    void publishNeedsTwoProducts()
    {
        support::TempFolder folder;
        const QString sec = folder.filePath("k");
        QCOMPARE(runCheckupdate({"keygen", folder.filePath("p"), sec}).exitCode, 0);
        QVERIFY(folder.write("a.zip", "zip"));
        QVERIFY(folder.write("n.txt", "notes"));
        service.reset();
        server.reset();
        server = std::make_unique<standin::Server>();
        service = std::make_unique<standin::ConfigService>(*server);
        service->addProduct(QStringLiteral("only"));
        const auto r = runCheckupdate({"publish", "--version", "1.0.3.0", "--key", sec, "--package",
                                       folder.filePath("a.zip"), "--link", "https://s/x", "--notes",
                                       folder.filePath("n.txt")});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(
            levelMessages(r.err).last().startsWith(QLatin1String("ERROR: The configuration is not set: ")));
        QVERIFY(requestsTo("/api/remote_config/set").isEmpty());
    }

    void publishRefusesWhatItCannotSign_data()
    {
        QTest::addColumn<QString>("keyText");
        QTest::addColumn<QString>("package");
        QTest::newRow("not a key") << "bm90IGEga2V5"
                                   << "a.zip";
        QTest::newRow("missing package") << ""
                                         << "missing.zip";
    }
    void publishRefusesWhatItCannotSign()
    {
        QFETCH(QString, keyText);
        QFETCH(QString, package);
        support::TempFolder folder;
        const QString sec = folder.filePath("k");
        QCOMPARE(runCheckupdate({"keygen", folder.filePath("p"), sec}).exitCode, 0);
        if (!keyText.isEmpty()) {
            QFile::remove(sec);
            QVERIFY(folder.write("k", keyText.toLatin1()));
        }
        QVERIFY(folder.write("a.zip", "zip"));
        QVERIFY(folder.write("n.txt", "notes"));
        const auto r = runCheckupdate({"publish", "--key", sec, "--version", "1.0.3.0", "--package",
                                       folder.filePath(package), "--link", "https://s/x", "--notes",
                                       folder.filePath("n.txt")});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.startsWith("checkupdate: "));
        QCOMPARE(server->requestCount(), 0);
    }

    void badArgumentsPrintUsage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("unknown command") << QStringList{"frobnicate"};
        QTest::newRow("keygen one file") << QStringList{"keygen", "a"};
        QTest::newRow("keygen same file") << QStringList{"keygen", "a", "a"};
        QTest::newRow("publish no notes")
            << QStringList{"publish", "--key", "k", "--version", "1", "--package", "p", "--link", "l"};
        QTest::newRow("publish twice")
            << QStringList{"publish",   "--key", "k",      "--key", "k",       "--version", "1",
                           "--package", "p",     "--link", "l",     "--notes", "n"};
        QTest::newRow("publish dangling") << QStringList{"publish", "--key"};
        QTest::newRow("publish empty version") << QStringList{
            "publish", "--key", "k", "--version", " ", "--package", "p", "--link", "l", "--notes", "n"};
        QTest::newRow("show extra") << QStringList{"show", "x"};
        QTest::newRow("publish with a key and a signature")
            << QStringList{"publish",   "--key", "k",      "--signature", "s",       "--version", "1",
                           "--package", "p",     "--link", "l",           "--notes", "n"};
        QTest::newRow("sign without a package") << QStringList{"sign", "--key", "k", "--version", "1"};
        QTest::newRow("sign with a link")
            << QStringList{"sign", "--key", "k", "--version", "1", "--package", "p", "--link", "l"};
    }
    void badArgumentsPrintUsage()
    {
        QFETCH(QStringList, args);
        const auto r = runCheckupdate(args);
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.err.startsWith("Usage:"));
        QCOMPARE(server->requestCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestCheckUpdate)
#include "test_checkupdate.moc"
