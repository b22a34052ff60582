// The Appwrite subset: accounts, sessions, rate limits, projects and executions.
#include "ServerTestSupport.h"
#include "support/Golden.h"

#include <QFile>
#include <QUrl>

using namespace servertest;

namespace {

// Error answers are JSON objects with type, message, code and version fields; this only parses
// them.
QJsonObject errorOf(const net::HttpResponse &response)
{
    return parse(response.body);
}

} // namespace

TEST(AppwriteAccounts, CreateAnswersTheAccountModelWithoutSigningIn)
{
    CloudFixture cloud;
    const auto response = cloud.createAccount(QStringLiteral("Ada@Example.com"));
    ASSERT_EQ(response.status, 201) << response.body.constData();
    EXPECT_TRUE(response.header("Content-Type").startsWith("application/json"));
    // Creating an account starts no session, so no cookie is set; signing in is a separate call.
    EXPECT_TRUE(response.header("Set-Cookie").isEmpty());
    const QJsonObject account = parse(response.body);
    // An id chosen through unique() is 20 lowercase hex digits.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{20}$").match(account.value("$id").toString()).hasMatch());
    EXPECT_EQ(account.value("email").toString(), "ada@example.com");
    EXPECT_EQ(account.value("name").toString(), "Ada");
    EXPECT_TRUE(account.value("labels").isArray());
    EXPECT_TRUE(account.value("status").toBool());
    EXPECT_TRUE(account.value("prefs").isObject());
    // The registration time is the fixture clock, written with milliseconds and a +00:00 offset.
    EXPECT_EQ(account.value("registration").toString(), "2026-03-02T10:15:00.000+00:00");
    for (const char *field : {"$createdAt", "$updatedAt", "passwordUpdate", "phone", "emailVerification",
                              "phoneVerification", "mfa", "targets", "accessedAt"})
        EXPECT_TRUE(account.contains(field)) << field;
    // Neither a password field nor any argon2 hash text may appear in the account model.
    EXPECT_FALSE(account.contains("password"));
    EXPECT_FALSE(response.body.contains("argon2"));
}

TEST(AppwriteAccounts, CustomIdIsKeptAndDuplicatesAreRefused)
{
    CloudFixture cloud;
    auto response =
        cloud.call("POST", "/v1/account",
                   toJson({{"userId", "ada.lovelace"}, {"email", "ada@example.com"}, {"password", "12345678"}}));
    ASSERT_EQ(response.status, 201);
    // A userId other than "unique()" is kept as given.
    EXPECT_EQ(parse(response.body).value("$id").toString(), "ada.lovelace");

    // Same email in another case, then the same id with another email.
    for (const auto &[id, email] :
         {std::pair{"unique()", "ADA@example.com"}, std::pair{"ada.lovelace", "other@example.com"}}) {
        // Both attempts conflict: the email matches without regard to case, and the id matches
        // exactly. Both get the same 409 answer, whose message does not say which field clashed.
        response =
            cloud.call("POST", "/v1/account", toJson({{"userId", id}, {"email", email}, {"password", "12345678"}}));
        EXPECT_EQ(response.status, 409) << id;
        EXPECT_EQ(errorOf(response).value("type").toString(), "user_already_exists");
        EXPECT_EQ(errorOf(response).value("message").toString(),
                  "A user with the same id, email, or phone already exists in this project.");
        EXPECT_EQ(errorOf(response).value("code").toInt(), 409);
        EXPECT_EQ(errorOf(response).value("version").toString(), "1.6.2");
    }
}

// One refused sign-up: label names the gtest case, params is the request body, and message is the
// expected error text.
struct InvalidSignUp {
    const char *label;
    QJsonObject params;
    QString message;
};

class AppwriteSignUpValidation : public ::testing::TestWithParam<InvalidSignUp> {};

TEST_P(AppwriteSignUpValidation, AnswersArgumentInvalid)
{
    CloudFixture cloud;
    const auto response = cloud.call("POST", "/v1/account", toJson(GetParam().params));
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(errorOf(response).value("type").toString(), "general_argument_invalid");
    EXPECT_EQ(errorOf(response).value("message").toString(), GetParam().message);
    // A refused request must create no user.
    EXPECT_EQ(cloud.store->userCount(), 0);
}

const QString passwordRule = QStringLiteral("Invalid `password` param: Password must be between 8 and 265 characters "
                                            "long, and should not be one of the commonly "
                                            "used password.");

// Each case breaks one rule. The password limit is tested from above with 257 ASCII characters and
// with 129 two-byte characters (258 bytes). A JSON number is refused as a password even when it
// has 8 digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppwriteSignUpValidation,
    ::testing::Values(
        InvalidSignUp{"short", {{"userId", "unique()"}, {"email", "a@b.co"}, {"password", "1234567"}}, passwordRule},
        InvalidSignUp{
            "long", {{"userId", "unique()"}, {"email", "a@b.co"}, {"password", QString(257, 'p')}}, passwordRule},
        // 129 two-byte characters are 258 bytes: the limit counts bytes.
        InvalidSignUp{"long in bytes",
                      {{"userId", "unique()"}, {"email", "a@b.co"}, {"password", QString(129, QChar(0xe9))}},
                      passwordRule},
        InvalidSignUp{
            "number password", {{"userId", "unique()"}, {"email", "a@b.co"}, {"password", 12345678}}, passwordRule},
        InvalidSignUp{"email",
                      {{"userId", "unique()"}, {"email", "not-an-email"}, {"password", "12345678"}},
                      "Invalid `email` param: Value must be a valid email address"},
        InvalidSignUp{"user id",
                      {{"userId", "_bad"}, {"email", "a@b.co"}, {"password", "12345678"}},
                      "Invalid `userId` param: Parameter must contain at most 36 chars. Valid chars are a-z, A-Z, 0-9, "
                      "period, hyphen, and underscore. Can't start with a special char"},
        InvalidSignUp{
            "missing email", {{"userId", "unique()"}, {"password", "12345678"}}, "Param \"email\" is not optional."}),
    [](const auto &info) {
        // gtest case names must be identifiers, so spaces become underscores, e.g. "long in bytes"
        // becomes long_in_bytes.
        QString name = QString::fromUtf8(info.param.label);
        name.replace(' ', '_');
        return name.toStdString();
    });

TEST(AppwriteAccounts, PasswordLimitsAreInclusive)
{
    CloudFixture cloud;
    // Both ends are accepted: 8 characters and 256 characters, and the 256-character password also
    // signs in.
    EXPECT_EQ(cloud.createAccount("eight@example.com", QString(8, 'p')).status, 201);
    EXPECT_EQ(cloud.createAccount("long@example.com", QString(256, 'p')).status, 201);
    EXPECT_EQ(cloud.signIn("long@example.com", QString(256, 'p')).status, 201);
}

TEST(AppwriteSessions, SignInSetsAppwriteCookiesAndFallbackHeader)
{
    CloudFixture cloud;
    const QString userId = parse(cloud.createAccount("ada@example.com").body).value("$id").toString();
    // Sign-in matches the email without regard to case.
    const auto response = cloud.signIn("ADA@example.com");
    ASSERT_EQ(response.status, 201) << response.body.constData();

    const QJsonObject session = parse(response.body);
    EXPECT_EQ(session.value("userId").toString(), userId);
    EXPECT_EQ(session.value("provider").toString(), "email");
    EXPECT_EQ(session.value("providerUid").toString(), "ada@example.com");
    // The session expires exactly one year after the fixture clock.
    EXPECT_EQ(session.value("expire").toString(), "2027-03-02T10:15:00.000+00:00");
    // The answer carries an empty secret; the real secret exists only inside the token.
    EXPECT_EQ(session.value("secret").toString(), "");
    EXPECT_TRUE(session.value("current").toBool());
    EXPECT_EQ(session.value("factors").toArray(), QJsonArray{"password"});
    for (const char *field : {"$id",
                              "$createdAt",
                              "$updatedAt",
                              "providerAccessToken",
                              "providerAccessTokenExpiry",
                              "providerRefreshToken",
                              "ip",
                              "osCode",
                              "osName",
                              "osVersion",
                              "clientType",
                              "clientCode",
                              "clientName",
                              "clientVersion",
                              "clientEngine",
                              "clientEngineVersion",
                              "deviceName",
                              "deviceBrand",
                              "deviceModel",
                              "countryCode",
                              "countryName",
                              "mfaUpdatedAt"})
        EXPECT_TRUE(session.contains(field)) << field;

    const QByteArray token = CloudFixture::tokenOf(response);
    // The token is base64 of a JSON object that holds the user id and a secret of 256 hex digits.
    const QJsonObject decoded = parse(QByteArray::fromBase64(token));
    EXPECT_EQ(decoded.value("id").toString(), userId);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{256}$").match(decoded.value("secret").toString()).hasMatch());

    const QList<QByteArray> cookies = net::headerValues(response.headers, "Set-Cookie");
    ASSERT_EQ(cookies.size(), 2);
    QByteArray main;
    QByteArray legacy;
    for (const auto &cookie : cookies)
        (cookie.startsWith("a_session_lernox_legacy=") ? legacy : main) = cookie;
    ASSERT_TRUE(main.startsWith("a_session_lernox="));
    const QByteArray value = main.mid(int(strlen("a_session_lernox="))).split(';').first();
    // The cookie value is percent-encoded, so no raw +, / or = appears, and decoding it gives the
    // token back.
    EXPECT_FALSE(value.contains('+') || value.contains('/') || value.contains('='));
    EXPECT_EQ(QUrl::fromPercentEncoding(value).toUtf8(), token);
    // The cookie expiry equals the session's, written in cookie date form.
    EXPECT_TRUE(main.contains("; expires=Tue, 02-Mar-2027 10:15:00 GMT"));
    EXPECT_TRUE(main.contains("; path=/"));
    EXPECT_TRUE(main.contains("; httponly"));
    EXPECT_TRUE(main.contains("; samesite=None"));
    EXPECT_FALSE(main.contains("domain=")); // loopback: no domain attribute
    // SameSite is set only on the main cookie.
    EXPECT_FALSE(legacy.contains("samesite"));
    // The fallback header escapes "/" as json_encode does.
    EXPECT_EQ(response.header("X-Fallback-Cookies"),
              "{\"a_session_lernox\":\"" + QByteArray(token).replace("/", "\\/") + "\"}");
}

TEST(AppwriteSessions, EveryCarrierOfTheTokenIdentifiesTheUser)
{
    CloudFixture cloud;
    cloud.createAccount("ada@example.com");
    const auto signIn = cloud.signIn("ada@example.com");
    const QByteArray token = CloudFixture::tokenOf(signIn);
    QByteArray cookie;
    for (const auto &c : net::headerValues(signIn.headers, "Set-Cookie"))
        cookie += c.split(';').first() + "; ";

    // Four carriers: both cookies, the legacy cookie alone among other cookies, the
    // X-Appwrite-Session header, and the fallback-cookie header.
    const QList<net::Headers> carriers = {
        {{"X-Appwrite-Project", "lernox"}, {"Cookie", cookie}},
        {{"X-Appwrite-Project", "lernox"},
         {"Cookie", "other=1; a_session_lernox_legacy=" + QUrl::toPercentEncoding(token)}},
        {{"X-Appwrite-Project", "lernox"}, {"X-Appwrite-Session", token}},
        CloudFixture::sessionHeaders(token),
    };
    for (const auto &headers : carriers) {
        const auto response = cloud.call("GET", "/v1/account", {}, headers);
        // The last header's name labels any failure.
        EXPECT_EQ(response.status, 200) << headers.last().first.constData();
        EXPECT_EQ(parse(response.body).value("email").toString(), "ada@example.com");
    }
}

TEST(AppwriteSessions, ForgedExpiredOrEndedSessionsAreGuests)
{
    CloudFixture cloud;
    cloud.createAccount("ada@example.com");
    const QByteArray token = CloudFixture::tokenOf(cloud.signIn("ada@example.com"));
    QJsonObject forgedObject = parse(QByteArray::fromBase64(token));
    forgedObject["secret"] = QString(256, 'a');
    // Tokens that must be refused: a real id with a forged secret, text that is not base64, base64
    // of an empty object, and an empty token.
    const QList<QByteArray> forged = {toJson(forgedObject).toBase64(), "not base64 at all", "e30=", ""};
    for (const auto &bad : forged) {
        const auto response = cloud.call("GET", "/v1/account", {}, CloudFixture::sessionHeaders(bad));
        EXPECT_EQ(response.status, 401) << bad.constData();
        EXPECT_EQ(errorOf(response).value("type").toString(), "general_unauthorized_scope");
        EXPECT_EQ(errorOf(response).value("message").toString(), "User (role: guests) missing scope (account)");
        EXPECT_TRUE(response.header("Cache-Control").contains("no-store"));
    }
    // The real token still works after the forged ones, so they did not end its session.
    EXPECT_EQ(cloud.call("GET", "/v1/account", {}, CloudFixture::sessionHeaders(token)).status, 200);

    // 366 days takes the clock past the one-year expiry.
    cloud.now = cloud.now.addDays(366);
    EXPECT_EQ(cloud.call("GET", "/v1/account", {}, CloudFixture::sessionHeaders(token)).status, 401);
    // An expired session does not block a new sign-in.
    const QByteArray fresh = CloudFixture::tokenOf(cloud.signIn("ada@example.com"));
    ASSERT_FALSE(fresh.isEmpty());

    // Ending the current session answers 204 with an empty body and sets the fallback header to an
    // empty JSON array.
    const auto ended = cloud.call("DELETE", "/v1/account/sessions/current", "{}", CloudFixture::sessionHeaders(fresh));
    EXPECT_EQ(ended.status, 204);
    EXPECT_TRUE(ended.body.isEmpty());
    EXPECT_EQ(ended.header("X-Fallback-Cookies"), "[]");
    const auto cleared = net::headerValues(ended.headers, "Set-Cookie");
    ASSERT_EQ(cleared.size(), 2);
    // Both cookies are cleared by giving them an expiry at the epoch.
    for (const auto &cookie : cleared)
        EXPECT_TRUE(cookie.contains("expires=Thu, 01-Jan-1970")) << cookie.constData();
    // Once ended, the token is refused, and ending it again also gives 401.
    EXPECT_EQ(cloud.call("GET", "/v1/account", {}, CloudFixture::sessionHeaders(fresh)).status, 401);
    EXPECT_EQ(cloud.call("DELETE", "/v1/account/sessions/current", "{}", CloudFixture::sessionHeaders(fresh)).status,
              401);
}

TEST(AppwriteSessions, WrongPasswordAndUnknownEmailGetTheSameAnswer)
{
    CloudFixture cloud;
    cloud.createAccount("ada@example.com");
    // A wrong password and an unknown email must get the same type, the same message and no
    // cookie.
    for (const auto &[email, password] :
         {std::pair{"ada@example.com", "wrong password"}, std::pair{"bob@example.com", "correct horse"}}) {
        const auto response = cloud.signIn(email, password);
        EXPECT_EQ(response.status, 401);
        EXPECT_EQ(errorOf(response).value("type").toString(), "user_invalid_credentials");
        EXPECT_EQ(errorOf(response).value("message").toString(),
                  "Invalid credentials. Please check the email and password.");
        EXPECT_TRUE(response.header("Set-Cookie").isEmpty());
    }
    // A password that breaks the length rule is a 400 validation error rather than a 401.
    const auto shortPassword = cloud.signIn("ada@example.com", "short");
    EXPECT_EQ(shortPassword.status, 400);
    EXPECT_EQ(errorOf(shortPassword).value("message").toString(),
              "Invalid `password` param: Password must be between 8 and 256 characters long.");
}

TEST(AppwriteSessions, SignInWhileSignedInIsRefused)
{
    CloudFixture cloud;
    const QByteArray token = cloud.user("ada@example.com");
    net::Headers headers = CloudFixture::sessionHeaders(token);
    const auto response = cloud.call("POST", "/v1/account/sessions/email",
                                     toJson({{"email", "ada@example.com"}, {"password", "correct horse"}}), headers);
    // A sign-in sent with a valid session already attached is refused with 401.
    EXPECT_EQ(response.status, 401);
    EXPECT_EQ(errorOf(response).value("type").toString(), "user_session_already_exists");
}

TEST(AppwriteSessions, AnEleventhSessionEndsTheOldest)
{
    CloudFixture cloud;
    cloud.createAccount("ada@example.com");
    QList<QByteArray> tokens;
    for (int i = 0; i < 11; ++i) {
        // Each step moves the clock one second, so every session gets its own creation time.
        cloud.now = cloud.now.addSecs(1);
        // Sign-in is limited to 10 an hour per email; move to the next hour for the 11th.
        if (i == 10)
            cloud.now = cloud.now.addSecs(3600);
        tokens << CloudFixture::tokenOf(cloud.signIn("ada@example.com"));
    }
    const QString userId = parse(cloud.call("GET", "/v1/account", {}, CloudFixture::sessionHeaders(tokens.last())).body)
                               .value("$id")
                               .toString();
    // Eleven sign-ins leave ten sessions: the first token is ended and the second still works.
    EXPECT_EQ(cloud.store->sessionCount(userId), 10);
    EXPECT_EQ(cloud.call("GET", "/v1/account", {}, CloudFixture::sessionHeaders(tokens.first())).status, 401);
    EXPECT_EQ(cloud.call("GET", "/v1/account", {}, CloudFixture::sessionHeaders(tokens.at(1))).status, 200);
}

TEST(AppwriteRateLimits, AccountCreationIsLimitedPerAddressPerHour)
{
    CloudFixture cloud;
    const QHostAddress peer(QStringLiteral("127.0.0.7"));
    // One minute before the hour, so the hourly window resets a minute later.
    cloud.now = QDateTime(QDate(2026, 3, 2), QTime(10, 59, 0), Qt::UTC);
    for (int i = 0; i < 10; ++i) {
        const auto response =
            cloud.createAccount(QStringLiteral("user%1@example.com").arg(i), "correct horse", "U", peer);
        EXPECT_EQ(response.status, 201);
        // Remaining counts down from 9 after the first of the ten allowed requests.
        EXPECT_EQ(response.header("X-RateLimit-Remaining").toInt(), 9 - i);
        EXPECT_EQ(response.header("X-RateLimit-Limit"), "10");
    }
    // Invalid requests still count, and are refused before validation.
    const auto limited = cloud.call("POST", "/v1/account", "{}", {{"X-Appwrite-Project", "lernox"}}, peer);
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(errorOf(limited).value("type").toString(), "general_rate_limit_exceeded");
    EXPECT_EQ(errorOf(limited).value("message").toString(),
              "Rate limit for the current endpoint has been exceeded. Please try again after some time.");
    // Reset is the start of the next hour, in seconds since the epoch.
    EXPECT_EQ(limited.header("X-RateLimit-Reset").toLongLong(),
              QDateTime(QDate(2026, 3, 2), QTime(11, 0, 0), Qt::UTC).toSecsSinceEpoch());
    // Another address is not affected; the next hour starts afresh.
    EXPECT_EQ(cloud.createAccount("other@example.com").status, 201);
    // Sixty seconds takes the clock into the next hour, where the same address may create accounts
    // again.
    cloud.now = cloud.now.addSecs(60);
    EXPECT_EQ(cloud.createAccount("later@example.com", "correct horse", "U", peer).status, 201);
}

TEST(AppwriteRateLimits, SignInIsLimitedPerEmailWhateverTheOutcome)
{
    CloudFixture cloud;
    cloud.createAccount("ada@example.com");
    // Ten failed sign-ins use up the hourly limit for this email.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(cloud.signIn("ada@example.com", "wrong password").status, 401);
    const auto limited = cloud.signIn("Ada@Example.com");
    // The eleventh attempt gets 429, even with the right password and the email in another case.
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(errorOf(limited).value("type").toString(), "general_rate_limit_exceeded");
    cloud.createAccount("bob@example.com");
    // Another email has a count of its own.
    EXPECT_EQ(cloud.signIn("bob@example.com").status, 201);
}

TEST(AppwriteRouting, ProjectsAndRoutes)
{
    CloudFixture cloud;
    // An unknown project gives 404, no project gives 401 access forbidden, and a project in the
    // query string is accepted, after which the guest lacks the account scope.
    auto response = cloud.call("GET", "/v1/account", {}, {{"X-Appwrite-Project", "other"}});
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(errorOf(response).value("type").toString(), "project_not_found");
    response = cloud.call("GET", "/v1/account", {}, {});
    EXPECT_EQ(response.status, 401);
    EXPECT_EQ(errorOf(response).value("type").toString(), "general_access_forbidden");
    response = cloud.call("GET", "/v1/account?project=lernox", {}, {});
    EXPECT_EQ(response.status, 401);
    EXPECT_EQ(errorOf(response).value("type").toString(), "general_unauthorized_scope");
    // The default headers carry the project, so these requests reach routing; an unknown path or
    // method is 404.
    response = cloud.call("GET", "/v1/databases", {});
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(errorOf(response).value("type").toString(), "general_route_not_found");
    EXPECT_EQ(cloud.call("PUT", "/v1/account", "{}").status, 404);
}

TEST(AppwriteExecutions, ExecutionJsonCarriesTheFunctionAnswer)
{
    CloudFixture cloud;
    const QByteArray token = cloud.user("ada@example.com");
    const QString userId =
        parse(cloud.call("GET", "/v1/account", {}, CloudFixture::sessionHeaders(token)).body).value("$id").toString();

    const auto response = cloud.execute(token, {{"action", "ping"}});
    ASSERT_EQ(response.status, 201);
    const QJsonObject execution = parse(response.body);
    EXPECT_EQ(execution.value("functionId").toString(), "tavil-api");
    EXPECT_EQ(execution.value("trigger").toString(), "http");
    EXPECT_EQ(execution.value("status").toString(), "completed");
    EXPECT_EQ(execution.value("requestMethod").toString(), "POST");
    EXPECT_EQ(execution.value("requestPath").toString(), "/");
    EXPECT_TRUE(execution.value("requestHeaders").isArray());
    EXPECT_TRUE(execution.value("responseHeaders").isArray());
    EXPECT_EQ(execution.value("responseStatusCode").toInt(), 200);
    EXPECT_EQ(parse(execution.value("responseBody").toString().toUtf8()), QJsonObject({{"ok", true}}));
    EXPECT_EQ(execution.value("logs").toString(), "");
    EXPECT_EQ(execution.value("errors").toString(), "");
    EXPECT_TRUE(execution.value("duration").isDouble());
    EXPECT_TRUE(execution.value("scheduledAt").isNull());
    // Only the calling user may read the execution.
    EXPECT_EQ(execution.value("$permissions").toArray(), QJsonArray{QStringLiteral("read(\"user:%1\")").arg(userId)});
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{20}$").match(execution.value("$id").toString()).hasMatch());

    // A function failure is still a created execution.
    const auto failed = cloud.execute(token, {{"action", "nonsense"}});
    EXPECT_EQ(failed.status, 201);
    EXPECT_EQ(parse(failed.body).value("responseStatusCode").toInt(), 400);
    EXPECT_EQ(parse(failed.body).value("status").toString(), "completed");
}

// The models clients parse, kept whole in a golden file so that no field goes missing or
// changes its type unnoticed. Ids are numbered and the measured duration hidden; the clock is
// the fixture's.
TEST(AppwriteModels, AccountSessionAndExecutionKeepTheirExactForm)
{
    CloudFixture cloud;
    const auto account = cloud.createAccount("ada@example.com");
    const auto session = cloud.signIn("ada@example.com");
    const auto execution = cloud.execute(CloudFixture::tokenOf(session), {{"action", "ping"}});
    QByteArray text;
    const std::pair<const char *, const net::HttpResponse *> models[] = {
        {"account (POST /v1/account)", &account},
        {"session (POST /v1/account/sessions/email)", &session},
        {"execution (POST /v1/functions/tavil-api/executions)", &execution},
    };
    for (const auto &[title, response] : models)
        text += "# " + QByteArray(title) + ", " + QByteArray::number(response->status) + "\n" +
            QJsonDocument(parse(response->body)).toJson(QJsonDocument::Indented);
    text = golden::numbered(text, QRegularExpression(R"(\b[0-9a-f]{20}\b)"), "id");
    // The look-behind matches only the number that follows a duration key in the indented JSON.
    text = golden::numbered(text, QRegularExpression(R"((?<="duration": )[0-9.e+-]+)"), "duration");
    EXPECT_TRUE(golden::matchesFile("server/appwrite-models.txt", text));
}

TEST(AppwriteExecutions, GuestsUnknownFunctionsAndBadParameters)
{
    CloudFixture cloud;
    const QByteArray token = cloud.user("ada@example.com");
    // The execution body carries the request as a JSON string.
    const QByteArray body = toJson({{"body", "{\"action\":\"ping\"}"}});

    // Without a session, the answer is 401 user_unauthorized.
    auto response = cloud.call("POST", "/v1/functions/tavil-api/executions", body);
    EXPECT_EQ(response.status, 401);
    EXPECT_EQ(errorOf(response).value("type").toString(), "user_unauthorized");

    response = cloud.call("POST", "/v1/functions/other-fn/executions", body, CloudFixture::sessionHeaders(token));
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(errorOf(response).value("type").toString(), "function_not_found");
    EXPECT_EQ(errorOf(response).value("message").toString(), "Function with the requested ID could not be found.");

    // A body that is not a string, a request that is not JSON, and a header name with bad
    // characters are each 400.
    response = cloud.call("POST", "/v1/functions/tavil-api/executions", toJson({{"body", 42}}),
                          CloudFixture::sessionHeaders(token));
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(errorOf(response).value("type").toString(), "general_argument_invalid");

    response =
        cloud.call("POST", "/v1/functions/tavil-api/executions", "{not json", CloudFixture::sessionHeaders(token));
    EXPECT_EQ(response.status, 400);

    response = cloud.call("POST", "/v1/functions/tavil-api/executions",
                          toJson({{"body", "{}"}, {"headers", QJsonObject{{"bad key!", "x"}}}}),
                          CloudFixture::sessionHeaders(token));
    EXPECT_EQ(response.status, 400);
}

TEST(AppwriteExecutions, CallerAppwriteHeadersAreDroppedWhateverTheirCase)
{
    CloudFixture cloud;
    const QByteArray adminToken = cloud.user("admin@example.com");
    const QString adminId = parse(cloud.call("GET", "/v1/account", {}, CloudFixture::sessionHeaders(adminToken)).body)
                                .value("$id")
                                .toString();
    // Labelling this account admin gives a target id for the caller to claim.
    cloud.store->setLabels(adminId, {"admin"}, cloud.now);
    const QByteArray token = cloud.user("ada@example.com");

    // Three spellings of one header name; each must be dropped.
    for (const char *name : {"x-appwrite-user-id", "X-Appwrite-User-Id", "X-APPWRITE-USER-ID"}) {
        const QJsonObject params{{"body", "{\"action\":\"adminOverview\"}"},
                                 {"headers", QJsonObject{{name, adminId}, {"content-type", "application/json"}}}};
        const auto response = cloud.call("POST", "/v1/functions/tavil-api/executions", toJson(params),
                                         CloudFixture::sessionHeaders(token));
        ASSERT_EQ(response.status, 201) << name;
        const QJsonObject execution = parse(response.body);
        // The function answers 403, so it sees the real caller and not the claimed admin id.
        EXPECT_EQ(execution.value("responseStatusCode").toInt(), 403) << name;
        EXPECT_FALSE(response.body.contains(adminId.toUtf8())) << name;
        // Only the content-type header reaches requestHeaders.
        EXPECT_EQ(execution.value("requestHeaders").toArray(),
                  QJsonArray{QJsonObject({{"name", "content-type"}, {"value", "application/json"}})});
    }
}

TEST(AppwriteSecrets, NoPasswordOrSessionSecretIsStoredInClear)
{
    CloudFixture cloud;
    const QString password = QStringLiteral("a very distinctive password");
    cloud.createAccount("ada@example.com", password);
    const QByteArray token = CloudFixture::tokenOf(cloud.signIn("ada@example.com", password));
    const QByteArray secret = parse(QByteArray::fromBase64(token)).value("secret").toString().toUtf8();
    ASSERT_EQ(secret.size(), 256);
    // The stack is destroyed in the same order as the fixture's own destruction (api, then
    // function, then store) before the stored data is read.
    cloud.api.reset();
    cloud.function.reset();
    cloud.store.reset();

    QByteArray everything;
    // Every file in the data folder is read. With PostgreSQL the users and sessions tables are
    // read as well, which keeps everything non-empty.
    for (const auto &name : QDir(cloud.dir.path()).entryList(QDir::Files)) {
        QFile file(QDir(cloud.dir.path()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        everything += file.readAll();
    }
    if (!cloud.databaseUrl.isEmpty())
        everything += (cloud.storedValues("users") + cloud.storedValues("sessions")).join('\n').toUtf8();
    ASSERT_FALSE(everything.isEmpty());
    EXPECT_FALSE(everything.contains(password.toUtf8()));
    EXPECT_FALSE(everything.contains(secret));
    EXPECT_FALSE(everything.contains(token));
    // The password is found only as an argon2id hash, which shows that the stored users were in
    // the data read.
    EXPECT_TRUE(everything.contains("$argon2id$"));
}
