// The notifying attribute store on its own: which operations notify, when,
// and how often.
#include "myattributes.h"

#include <gtest/gtest.h>
#include <mfapi.h>
#include <wrl/client.h>

#include <initguid.h>

namespace {

using Microsoft::WRL::ComPtr;

// Including initguid.h above makes DEFINE_GUID define these keys instead of only declaring them.
// They differ in the last byte alone, which is enough for the store to hold them as three separate
// items.
DEFINE_GUID(KEY_A, 0x1d3c51a0, 0x6a55, 0x4d1b, 0x9e, 0x2c, 0x01, 0x10, 0x52, 0x7b, 0x33, 0x01);
DEFINE_GUID(KEY_B, 0x1d3c51a0, 0x6a55, 0x4d1b, 0x9e, 0x2c, 0x01, 0x10, 0x52, 0x7b, 0x33, 0x02);
DEFINE_GUID(KEY_C, 0x1d3c51a0, 0x6a55, 0x4d1b, 0x9e, 0x2c, 0x01, 0x10, 0x52, 0x7b, 0x33, 0x03);

// Counts notices and behaves like the settings object: it takes the store's
// lock, lowers the changed flag and unlocks, which must not notify again.
class ReceivingCallback : public MyAttributesCallback {
public:
    explicit ReceivingCallback(MyAttributes* pStore) : m_pStore(pStore) {}
    HRESULT AttributesChanged() override {
        ++m_nNotices;
        m_pStore->LockStore();
        // The value is read during the notice itself, so a test can tell whether the write had
        // already reached the store. When KEY_A is absent, as in the test that writes only KEY_B,
        // the read fails and SawValueA answers false whatever number it is asked about.
        m_bValueAAtNotice = SUCCEEDED(m_pStore->GetUINT32(KEY_A, &m_valueAAtNotice));
        // The flag goes down before the unlock, because the unlock is where a raised flag turns
        // into a notice. The other way round, this callback would be called again from inside
        // itself.
        m_pStore->ClearChanged();
        m_pStore->UnlockStore();
        return S_OK;
    }
    int Notices() const { return m_nNotices; }
    // Speaks for the latest notice only, since each notice overwrites both fields.
    bool SawValueA(UINT32 expected) const { return m_bValueAAtNotice && m_valueAAtNotice == expected; }

private:
    MyAttributes* m_pStore;
    int m_nNotices = 0;
    bool m_bValueAAtNotice = false;
    UINT32 m_valueAAtNotice = 0;
};

class MyAttributesTest : public testing::Test {
protected:
    void SetUp() override {
        // The store arrives with one reference, held in a raw pointer and given back in TearDown.
        // A failure here skips the test body, but TearDown still runs, hence its null check.
        ASSERT_HRESULT_SUCCEEDED(CreateMyAttributes(&m_pStore, 16));
        m_pCallback = std::make_unique<ReceivingCallback>(m_pStore);
        // The store gets a bare pointer to the callback, which the fixture owns. The fixture's
        // members are destroyed after TearDown has released the store, so the callback outlives
        // that reference.
        m_pStore->SetAttributesCallback(m_pCallback.get());
    }
    void TearDown() override {
        if (m_pStore) m_pStore->Release();
    }

    MyAttributes* m_pStore = nullptr;
    std::unique_ptr<ReceivingCallback> m_pCallback;
};

TEST_F(MyAttributesTest, EachWriteNotifiesOnceAfterTheValueIsStored) {
    ASSERT_HRESULT_SUCCEEDED(m_pStore->SetUINT32(KEY_A, 7));
    EXPECT_EQ(m_pCallback->Notices(), 1);
    EXPECT_TRUE(m_pCallback->SawValueA(7));

    // Overwriting 7 with 8 tells a notice sent after the write from one sent before it: an early
    // notice would have read the old 7.
    ASSERT_HRESULT_SUCCEEDED(m_pStore->SetUINT32(KEY_A, 8));
    EXPECT_EQ(m_pCallback->Notices(), 2);
    EXPECT_TRUE(m_pCallback->SawValueA(8));
}

TEST_F(MyAttributesTest, EveryKindOfWriteNotifies) {
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_UI4;
    value.ulVal = 3;
    const UINT8 blob[] = {1, 2, 3};

    // Lambdas without captures convert to plain function pointers, so setters of different types
    // fit one table. Each takes all three arguments and uses what it needs. They write through
    // IMFAttributes, the interface the platform uses.
    const struct {
        const char* name;
        HRESULT (*write)(IMFAttributes*, const PROPVARIANT&, const UINT8*);
    } writes[] = {
        {"SetItem", [](IMFAttributes* p, const PROPVARIANT& v, const UINT8*) { return p->SetItem(KEY_B, v); }},
        {"SetUINT32", [](IMFAttributes* p, const PROPVARIANT&, const UINT8*) { return p->SetUINT32(KEY_B, 1); }},
        {"SetUINT64", [](IMFAttributes* p, const PROPVARIANT&, const UINT8*) { return p->SetUINT64(KEY_B, 1); }},
        {"SetDouble", [](IMFAttributes* p, const PROPVARIANT&, const UINT8*) { return p->SetDouble(KEY_B, 1.5); }},
        {"SetGUID", [](IMFAttributes* p, const PROPVARIANT&, const UINT8*) { return p->SetGUID(KEY_B, KEY_C); }},
        {"SetString", [](IMFAttributes* p, const PROPVARIANT&, const UINT8*) { return p->SetString(KEY_B, L"x"); }},
        {"SetBlob", [](IMFAttributes* p, const PROPVARIANT&, const UINT8* b) { return p->SetBlob(KEY_B, b, 3); }},
        {"SetUnknown",
         [](IMFAttributes* p, const PROPVARIANT&, const UINT8*) { return p->SetUnknown(KEY_B, p); }},
    };
    int expected = 0;
    for (const auto& write : writes) {
        SCOPED_TRACE(write.name);
        EXPECT_HRESULT_SUCCEEDED(write.write(m_pStore, value, blob));
        // The count runs on over the whole table: 1 after SetItem, 2 after SetUINT32, 8 after
        // SetUnknown. A setter that notified twice or not at all fails in its own row and shifts
        // the rows after it.
        EXPECT_EQ(m_pCallback->Notices(), ++expected);
    }
    // SetUnknown above stored a reference to the store in itself.
    m_pStore->DeleteItem(KEY_B);
}

TEST_F(MyAttributesTest, AnEqualValueStillNotifies) {
    // The store does not compare old and new values. Leaving out writes that change nothing is up
    // to the callers, as the property setters of the settings object do.
    ASSERT_HRESULT_SUCCEEDED(m_pStore->SetUINT32(KEY_A, 5));
    ASSERT_HRESULT_SUCCEEDED(m_pStore->SetUINT32(KEY_A, 5));
    EXPECT_EQ(m_pCallback->Notices(), 2);
}

TEST_F(MyAttributesTest, ALockedGroupNotifiesOnceAtTheOutermostUnlock) {
    // Two locks make a depth of two. The first unlock leaves one lock held, so the count stays 0;
    // the second releases the store and the three writes come out as a single notice.
    ASSERT_HRESULT_SUCCEEDED(m_pStore->LockStore());
    ASSERT_HRESULT_SUCCEEDED(m_pStore->LockStore());
    m_pStore->SetUINT32(KEY_A, 1);
    m_pStore->SetUINT32(KEY_B, 2);
    m_pStore->SetUINT32(KEY_C, 3);
    ASSERT_HRESULT_SUCCEEDED(m_pStore->UnlockStore());
    EXPECT_EQ(m_pCallback->Notices(), 0);
    ASSERT_HRESULT_SUCCEEDED(m_pStore->UnlockStore());
    EXPECT_EQ(m_pCallback->Notices(), 1);
}

TEST_F(MyAttributesTest, ALockWithoutWritesDoesNotNotify) {
    m_pStore->LockStore();
    m_pStore->UnlockStore();
    EXPECT_EQ(m_pCallback->Notices(), 0);
}

TEST_F(MyAttributesTest, DeletionsAndReadsDoNotNotify) {
    m_pStore->SetUINT32(KEY_A, 1);
    m_pStore->SetUINT32(KEY_B, 2);
    // The comparison at the end is against this count, so the test does not depend on how many
    // notices the two writes gave.
    const int afterWrites = m_pCallback->Notices();

    UINT32 value = 0;
    UINT32 count = 0;
    EXPECT_HRESULT_SUCCEEDED(m_pStore->GetUINT32(KEY_A, &value));
    EXPECT_EQ(value, 1u);
    EXPECT_HRESULT_SUCCEEDED(m_pStore->GetCount(&count));
    EXPECT_EQ(count, 2u);
    EXPECT_HRESULT_SUCCEEDED(m_pStore->DeleteItem(KEY_A));
    EXPECT_HRESULT_SUCCEEDED(m_pStore->DeleteAllItems());
    EXPECT_HRESULT_SUCCEEDED(m_pStore->GetCount(&count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(m_pCallback->Notices(), afterWrites);
}

TEST_F(MyAttributesTest, AFailedWriteStillNotifiesAndReturnsTheFailure) {
    // VT_I2 is no attribute type: the platform refuses it.
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_I2;
    value.iVal = 1;
    // The notice goes out although the item was refused, so a listener cannot take a notice as
    // proof that something changed and has to read the store.
    const HRESULT hr = m_pStore->SetItem(KEY_A, value);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(m_pCallback->Notices(), 1);
}

TEST_F(MyAttributesTest, WithoutACallbackWritesStillWork) {
    // The callback object still exists after it is detached, so its count of 0 shows that the
    // store no longer calls it.
    m_pStore->SetAttributesCallback(nullptr);
    ASSERT_HRESULT_SUCCEEDED(m_pStore->SetUINT32(KEY_A, 9));
    UINT32 value = 0;
    ASSERT_HRESULT_SUCCEEDED(m_pStore->GetUINT32(KEY_A, &value));
    EXPECT_EQ(value, 9u);
    EXPECT_EQ(m_pCallback->Notices(), 0);
}

TEST_F(MyAttributesTest, QueryInterfaceAnswersWithTheWrapper) {
    ComPtr<IMFAttributes> spAttributes;
    ASSERT_HRESULT_SUCCEEDED(m_pStore->QueryInterface(IID_PPV_ARGS(&spAttributes)));
    // Identity matters here: a pointer to any other attribute object would let its holder write
    // without a notice.
    EXPECT_EQ(spAttributes.Get(), static_cast<IMFAttributes*>(m_pStore));
    ComPtr<IUnknown> spUnknown;
    ASSERT_HRESULT_SUCCEEDED(m_pStore->QueryInterface(IID_PPV_ARGS(&spUnknown)));
    EXPECT_EQ(spUnknown.Get(), static_cast<IUnknown*>(m_pStore));

    // A write through the interface pointer goes through the wrapper.
    spAttributes->SetUINT32(KEY_A, 1);
    EXPECT_EQ(m_pCallback->Notices(), 1);
}

TEST_F(MyAttributesTest, QueryInterfaceRefusesOtherInterfacesAndNullPointers) {
    // Starts non-null, so the check for null proves that a refused request clears the out pointer.
    void* pv = reinterpret_cast<void*>(1);
    EXPECT_EQ(m_pStore->QueryInterface(IID_IMFMediaType, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(m_pStore->QueryInterface(IID_IMFAttributes, nullptr), E_POINTER);
}

TEST_F(MyAttributesTest, ThePlatformSerialisesTheWrapper) {
    m_pStore->SetUINT32(KEY_A, 11);
    m_pStore->SetUINT32(KEY_B, 22);
    UINT32 cb = 0;
    ASSERT_HRESULT_SUCCEEDED(MFGetAttributesAsBlobSize(m_pStore, &cb));
    std::vector<UINT8> blob(cb);
    ASSERT_HRESULT_SUCCEEDED(MFGetAttributesAsBlob(m_pStore, blob.data(), cb));

    MyAttributes* pCopy = nullptr;
    ASSERT_HRESULT_SUCCEEDED(CreateMyAttributes(&pCopy, 4));
    ReceivingCallback copyCallback(pCopy);
    pCopy->SetAttributesCallback(&copyCallback);
    ASSERT_HRESULT_SUCCEEDED(MFInitAttributesFromBlob(pCopy, blob.data(), cb));
    UINT32 a = 0, b = 0;
    EXPECT_HRESULT_SUCCEEDED(pCopy->GetUINT32(KEY_A, &a));
    EXPECT_HRESULT_SUCCEEDED(pCopy->GetUINT32(KEY_B, &b));
    EXPECT_EQ(a, 11u);
    EXPECT_EQ(b, 22u);
    // The platform wrote through the wrapper's own operations.
    EXPECT_GE(copyCallback.Notices(), 1);
    pCopy->Release();
}

TEST(CreateMyAttributes, RefusesANullOutPointer) { EXPECT_EQ(CreateMyAttributes(nullptr, 16), E_POINTER); }

}  // namespace
