// A remote is shown without its credentials, whether or not it parses as a
// URL, and git's messages about it lose them however they quote them.
#include "fleet/remote_address.h"

#include <QUrl>
#include <gtest/gtest.h>

namespace {

TEST(RemoteAddress, NeverShowsItsCredentials) {
    const struct {
        const char* remote;
        const char* shown;
        const char* secret; // what must never show; empty: nothing secret
    } cases[] = {
        {"https://alice:pa/ss@127.0.0.1:1/x", "https://127.0.0.1:1/x", "pa/ss"},
        {"https://alice:pa#ss@127.0.0.1:1/x", "https://127.0.0.1:1/x", "pa#ss"},
        {"https://alice:pa?ss@127.0.0.1:1/x", "https://127.0.0.1:1/x", "pa?ss"},
        {"https://alice:pa[ss@127.0.0.1:1/x", "https://127.0.0.1:1/x", "pa[ss"},
        {"https://alice:s3cret@[::1/x", "https://[::1/x", "s3cret"},
        {"https://alice:p@ss word@host/x", "https://host/x", "p@ss word"},
        {"https://alice:pa%40ss%2Fw@host/x", "https://host/x", "pa@ss/w"},
        {"https://ghp_t0ken@github.com/o/r.git", "https://github.com/o/r.git", "ghp_t0ken"},
        {"alice:s3cret@vault:kt.git", "vault:kt.git", "s3cret"},
        {"ssh://git@vault:22/kt.git", "ssh://vault:22/kt.git", ""},
        {"git@vault:kt.git", "vault:kt.git", ""},
        {"/srv/git/a@b/kt.git", "/srv/git/a@b/kt.git", ""},
        {"https://vault/kt.git", "https://vault/kt.git", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remote);
        const QString remote = QString::fromUtf8(c.remote);
        const kt::fleet::RemoteAddress address(remote);
        EXPECT_EQ(address.shown(), QString::fromUtf8(c.shown));
        const QString quoted = "malformed URL '" + remote + "'";
        EXPECT_EQ(address.scrubbed(quoted), "malformed URL '" + address.shown() + "'");
        const QString secret = QString::fromUtf8(c.secret);
        if (secret.isEmpty())
            continue;
        const qsizetype from = remote.contains("://") ? remote.indexOf("://") + 3 : 0;
        const QString userInfo = remote.mid(from).section(u'@', 0, -2);
        // As given, decoded, the password alone, and in a URL of git's own.
        for (const QString& message :
             {quoted, "cannot reach " + QUrl::fromPercentEncoding(remote.toUtf8()),
              "authentication failed for " + secret + " and " + userInfo,
              "redirected to https://" + userInfo + "@mirror.example/x.git: refused"}) {
            const QString said = address.scrubbed(message);
            EXPECT_FALSE(said.contains(secret)) << said.toStdString();
            EXPECT_FALSE(said.contains(userInfo)) << said.toStdString();
        }
    }
}

} // namespace
