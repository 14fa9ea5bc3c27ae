/*
 * Runs KeychainStore against the session's real Secret Service, each test under a fresh random
 * account so parallel tests and leftovers never share an item. Lookups are compared whole, with
 * PrintTo giving readable failure output. itemCount asks the Secret Service over D-Bus directly,
 * so the number of stored items is checked apart from KeychainStore's own reads. TearDown deletes
 * the test's item; the device-secret test clears the host's own account before and after it runs.
 */
#include "tovari/KeychainStore.h"

#include "tovari/AppInfo.h"
#include "platform/secret/GenericPasswordSchema.h"
#include "tovari/DeviceIdentity.h"

#include "Printers.h"
#include "TestServices.h"

#include <gtest/gtest.h>

#include <QUuid>


namespace tovari {
namespace KeychainStore {

// gtest finds this through argument-dependent lookup, so it must sit in Lookup's namespace. names
// is indexed by the Status value, so it assumes the values run 0 to 3 in the order found, absent,
// unavailable, failed.
void PrintTo(const Lookup& lookup, std::ostream* os)
{
    static const char* const names[] = {"found", "absent", "unavailable", "failed"};
    *os << names[static_cast<int>(lookup.status)] << " \"" << lookup.text.toStdString() << "\" "
        << lookup.description.toStdString();
}

}  // namespace KeychainStore

namespace {

using secret::genericPasswordSchema;

class KeychainStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running when no keyring is reachable.
        ASSERT_TRUE(test::haveKeyring());
        // A UUID per test keeps parallel tests, and leftovers from earlier runs, from sharing one
        // item.
        account_ = QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }

    void TearDown() override { clear(account_); }

    static void clear(const QString& account)
    {
        // Deletes by the same service and account attributes the tests store under. No error is
        // collected, so clearing an account that has no item is harmless.
        secret_password_clear_sync(genericPasswordSchema(), nullptr, nullptr, "service", AppInfo::kIdentifier,
                                   "account", account.toUtf8().constData(), nullptr);
    }

    // Items under the application's service and this account, asked of the Secret Service
    // itself rather than through libsecret's item objects.
    int itemCount() const
    {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) {
            ADD_FAILURE() << "no session bus: " << error->message;
            g_error_free(error);
            return -1;
        }
        GVariantBuilder attributes;
        g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(&attributes, "{ss}", "service", AppInfo::kIdentifier);
        g_variant_builder_add(&attributes, "{ss}", "account", account_.toUtf8().constData());
        // SearchItems answers unlocked and locked item paths as two arrays. Summing both counts an
        // item even when its collection is locked. The call waits at most 5000 ms.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
            "SearchItems", g_variant_new("(a{ss})", &attributes), G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, &error);
        // Releases only the reference g_bus_get_sync handed back; the shared session connection
        // stays open.
        g_object_unref(bus);
        if (!reply) {
            ADD_FAILURE() << "search failed: " << error->message;
            g_error_free(error);
            return -1;
        }
        GVariant* unlocked = g_variant_get_child_value(reply, 0);
        GVariant* locked = g_variant_get_child_value(reply, 1);
        const auto count = static_cast<int>(g_variant_n_children(unlocked) + g_variant_n_children(locked));
        g_variant_unref(unlocked);
        g_variant_unref(locked);
        g_variant_unref(reply);
        return count;
    }

    QString account_;
};

TEST_F(KeychainStoreTest, StoresReadsBackAndRemovesUnderTheApplicationService)
{
    // Before any write the account must read as absent, not failed, which the later comparisons
    // rely on.
    EXPECT_EQ(KeychainStore::string(account_), KeychainStore::Lookup::absent());
    // The characters take two-, three- and four-byte UTF-8 forms, so the round trip must keep
    // every byte.
    const QString value = QStringLiteral("sëcret — ✓ 😀");
    ASSERT_TRUE(KeychainStore::set(value, account_).ok());
    EXPECT_EQ(KeychainStore::string(account_), KeychainStore::Lookup::found(value));
    EXPECT_EQ(itemCount(), 1);

    ASSERT_TRUE(KeychainStore::remove(account_).ok());
    EXPECT_EQ(KeychainStore::string(account_), KeychainStore::Lookup::absent());
    EXPECT_EQ(itemCount(), 0);
    EXPECT_TRUE(KeychainStore::remove(account_).ok()) << "nothing left to delete is what was asked";
}

TEST_F(KeychainStoreTest, SetUpdatesTheItemInPlace)
{
    ASSERT_TRUE(KeychainStore::set(QStringLiteral("first"), account_).ok());
    // The second set must replace the first item rather than add another, which the count of 1
    // confirms.
    ASSERT_TRUE(KeychainStore::set(QStringLiteral("second"), account_).ok());
    EXPECT_EQ(KeychainStore::string(account_), KeychainStore::Lookup::found(QStringLiteral("second")));
    EXPECT_EQ(itemCount(), 1);
}

// Bytes that are not text are an item that is there and cannot be used: a failure, never
// "absent", or the caller would write over it.
TEST_F(KeychainStoreTest, ItemThatIsNotUtf8IsAFailedRead)
{
    // sizeof counts the terminating NUL, hence the minus one. The bytes are stored as binary with
    // a non-text content type, going around KeychainStore::set.
    static const char bytes[] = "\xff\xfe\x80 not text";
    SecretValue* value = secret_value_new(bytes, sizeof bytes - 1, "application/octet-stream");
    GError* error = nullptr;
    const gboolean stored = secret_password_store_binary_sync(genericPasswordSchema(), SECRET_COLLECTION_DEFAULT,
                                                              "binary", value, nullptr, &error, "service",
                                                              AppInfo::kIdentifier, "account",
                                                              account_.toUtf8().constData(), nullptr);
    secret_value_unref(value);
    ASSERT_TRUE(stored) << (error ? error->message : "");
    const KeychainStore::Lookup lookup = KeychainStore::string(account_);
    EXPECT_EQ(lookup.status, KeychainStore::Lookup::Status::failed);
    EXPECT_TRUE(lookup.description.contains(QLatin1String("not UTF-8"))) << lookup.description.toStdString();
    // The item is still there after the failed read, so reading never deletes what it cannot
    // decode.
    EXPECT_EQ(itemCount(), 1);
}

// The one test that uses the host's own account; tests run in parallel.
TEST_F(KeychainStoreTest, DeviceSecretIsMadeOnceAndReusedAcrossRuns)
{
    using Source = DeviceIdentity::ObtainedSecret::Source;
    const QString account = QString::fromLatin1(DeviceIdentity::kSecretAccount);
    // Cleared first so the first obtainSecret finds none and must store one; a leftover from an
    // earlier run would make it report keychain.
    clear(account);
    // An empty Environment means no TOVARI_DEVICE_SECRET override, and with no storage argument
    // both calls reach the real keyring, as the string() check below confirms.
    const auto first = DeviceIdentity::obtainSecret(Environment());
    const auto second = DeviceIdentity::obtainSecret(Environment());
    ASSERT_TRUE(first.ok()) << first.error().description.toStdString();
    ASSERT_TRUE(second.ok()) << second.error().description.toStdString();
    EXPECT_EQ(first->source, Source::stored);
    EXPECT_EQ(second->source, Source::keychain);
    EXPECT_EQ(second->secret, first->secret);
    EXPECT_EQ(KeychainStore::string(account), KeychainStore::Lookup::found(first->secret));
    clear(account);
}

}  // namespace
}  // namespace tovari
