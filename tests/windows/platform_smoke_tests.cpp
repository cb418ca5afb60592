// The platform under the settings code, as the tests run it (Wine when cross
// compiled): the Media Foundation attribute store and its blob form, the type
// library inside QMFVStabilize.dll, and the current user's registry.
#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qmfvstabilize.h"
#include "testpaths.h"

using Microsoft::WRL::ComPtr;

namespace {

// Pairs an attribute key with the text that failure messages show for it, since a bare GUID would
// not tell a reader which setting went wrong.
struct AttributeKey
{
    // Points at a GUID constant declared elsewhere; the table neither copies nor owns it.
    const GUID* key;
    const char* name;
};

// The settings' attribute keys, as the generated header declares them.
const AttributeKey kSettingsKeys[] = {
    {&VSTAB_ENABLED, "VSTAB_ENABLED"},
    {&VSTAB_AUTO_RECONNECT, "VSTAB_AUTO_RECONNECT"},
    {&VSTAB_ROI_ENABLED, "VSTAB_ROI_ENABLED"},
    {&VSTAB_ROI_TOP, "VSTAB_ROI_TOP"},
    {&VSTAB_ROI_LEFT, "VSTAB_ROI_LEFT"},
    {&VSTAB_ROI_BOTTOM, "VSTAB_ROI_BOTTOM"},
    {&VSTAB_ROI_RIGHT, "VSTAB_ROI_RIGHT"},
    {&VSTAB_ESTIMATION_COEFFICIENTS, "VSTAB_ESTIMATION_COEFFICIENTS"},
    {&VSTAB_ESTIMATION_QUALITY, "VSTAB_ESTIMATION_QUALITY"},
    {&VSTAB_SMOOTHING_LEVEL, "VSTAB_SMOOTHING_LEVEL"},
    {&VSTAB_FILL_COLOR, "VSTAB_FILL_COLOR"},
    {&VSTAB_CROP_ENABLED, "VSTAB_CROP_ENABLED"},
    {&VSTAB_LR_CROP_MARGIN, "VSTAB_LR_CROP_MARGIN"},
    {&VSTAB_TB_CROP_MARGIN, "VSTAB_TB_CROP_MARGIN"},
    {&VSTAB_INTERPOLATION, "VSTAB_INTERPOLATION"},
    {&VSTAB_CLIPPING_OPTION, "VSTAB_CLIPPING_OPTION"},
};
// UINT32 because both MFCreateAttributes and GetCount work in that type. It follows the table, so
// a key added there is covered by the store and blob tests without further edits.
constexpr UINT32 kKeyCount = static_cast<UINT32>(std::size(kSettingsKeys));

// A different value per key, with high bits set, so that a store that mixes
// keys up or truncates values is caught.
UINT32 ValueFor(size_t index)
{
    // Index 0 gives 0x80000001, index 1 gives 0x81010102 and the last of the 16 keys, index 15,
    // gives 0x8F0F0F10. The step changes all four bytes, so a value cut to its low byte or word no
    // longer matches. The top bit stays set up to index 127; from 128 on the sum wraps around.
    return 0x80000001u + static_cast<UINT32>(index) * 0x01010101u;
}

// Brackets each test with MFStartup and MFShutdown. The stores live in ComPtr locals of the test
// bodies, so they are released before TearDown shuts the platform down.
class MediaFoundation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body, but googletest still runs TearDown, which is
        // why success is recorded separately on the next line.
        ASSERT_EQ(S_OK, MFStartup(MF_VERSION, MFSTARTUP_LITE));
        m_started = true;
    }
    void TearDown() override
    {
        // MFShutdown has to balance a successful MFStartup, so it is left out when startup failed.
        if (m_started)
        {
            EXPECT_EQ(S_OK, MFShutdown());
        }
    }

    // A store holding ValueFor(i) under the i-th settings key.
    ComPtr<IMFAttributes> FilledStore()
    {
        // The ASSERT macros return without a value and so cannot be used in a function that
        // returns one. Failures are recorded with EXPECT instead, and a store that could not be
        // created comes back as null, which callers must check before going on.
        ComPtr<IMFAttributes> attributes;
        // kKeyCount is only the initial capacity; a store grows when more items are set.
        EXPECT_EQ(S_OK, MFCreateAttributes(&attributes, kKeyCount));
        if (!attributes)
            return nullptr;
        for (size_t i = 0; i < kKeyCount; ++i)
            EXPECT_EQ(S_OK, attributes->SetUINT32(*kSettingsKeys[i].key, ValueFor(i))) << kSettingsKeys[i].name;
        return attributes;
    }

    // Checks the number of items as well as each key. As the table's keys differ from one another,
    // 16 items with all 16 keys found leaves no room for a stray one. A failed ASSERT in here ends
    // only this helper, and the calling test carries on.
    static void ExpectHoldsSettingsValues(IMFAttributes* attributes)
    {
        UINT32 count = 0;
        ASSERT_EQ(S_OK, attributes->GetCount(&count));
        EXPECT_EQ(kKeyCount, count);
        for (size_t i = 0; i < kKeyCount; ++i)
        {
            SCOPED_TRACE(kSettingsKeys[i].name);
            // Starts as a type other than the expected one, so a GetItemType call that writes
            // nothing cannot pass the comparison below.
            MF_ATTRIBUTE_TYPE type = MF_ATTRIBUTE_BLOB;
            EXPECT_EQ(S_OK, attributes->GetItemType(*kSettingsKeys[i].key, &type));
            EXPECT_EQ(MF_ATTRIBUTE_UINT32, type);
            UINT32 value = 0;
            EXPECT_EQ(S_OK, attributes->GetUINT32(*kSettingsKeys[i].key, &value));
            EXPECT_EQ(ValueFor(i), value);
        }
    }

    // Serializes a store in the usual two steps: ask for the size, then fill a buffer of exactly
    // that size. If the size query fails, size stays 0 and the result is an empty vector, with the
    // failure already recorded.
    std::vector<UINT8> BlobOf(IMFAttributes* attributes)
    {
        UINT32 size = 0;
        EXPECT_EQ(S_OK, MFGetAttributesAsBlobSize(attributes, &size));
        std::vector<UINT8> blob(size);
        EXPECT_EQ(S_OK, MFGetAttributesAsBlob(attributes, blob.data(), size));
        return blob;
    }

private:
    bool m_started = false;
};

TEST_F(MediaFoundation, StoreKeepsOneUInt32PerSettingsKey)
{
    ComPtr<IMFAttributes> attributes = FilledStore();
    ASSERT_TRUE(attributes);
    ExpectHoldsSettingsValues(attributes.Get());

    // Setting a key again replaces its value and adds no item.
    ASSERT_EQ(S_OK, attributes->SetUINT32(VSTAB_SMOOTHING_LEVEL, 12));
    // Reads back 12, not the 0x8909090A that FilledStore put under this key at index 9. The count
    // must still be 16.
    UINT32 value = 0;
    EXPECT_EQ(S_OK, attributes->GetUINT32(VSTAB_SMOOTHING_LEVEL, &value));
    EXPECT_EQ(12u, value);
    UINT32 count = 0;
    EXPECT_EQ(S_OK, attributes->GetCount(&count));
    EXPECT_EQ(kKeyCount, count);
}

TEST_F(MediaFoundation, MissingKeyIsReportedAsNotFound)
{
    ComPtr<IMFAttributes> attributes;
    ASSERT_EQ(S_OK, MFCreateAttributes(&attributes, 1));
    ASSERT_EQ(S_OK, attributes->SetUINT32(VSTAB_ENABLED, 1));
    // A non-zero starting value makes a write by the failed lookup visible: the caller's variable
    // must still hold 7 afterwards, so a default set before the call survives a missing key.
    UINT32 value = 7;
    EXPECT_EQ(MF_E_ATTRIBUTENOTFOUND, attributes->GetUINT32(VSTAB_CLIPPING_OPTION, &value));
    EXPECT_EQ(7u, value);
}

TEST_F(MediaFoundation, BlobRoundTripKeepsEveryItem)
{
    ComPtr<IMFAttributes> original = FilledStore();
    ASSERT_TRUE(original);
    std::vector<UINT8> blob = BlobOf(original.Get());
    ASSERT_FALSE(blob.empty());

    // Into a store that already holds another item: that item goes.
    ComPtr<IMFAttributes> copy;
    ASSERT_EQ(S_OK, MFCreateAttributes(&copy, 0));
    // This GUID serves merely as a key that is not in kSettingsKeys. If the item survived the
    // load, GetCount would report 17 instead of 16 and ExpectHoldsSettingsValues would fail.
    ASSERT_EQ(S_OK, copy->SetUINT32(MFT_CATEGORY_QUORIN_VIDEO_STABILIZER, 5));
    ASSERT_EQ(S_OK, MFInitAttributesFromBlob(copy.Get(), blob.data(), static_cast<UINT>(blob.size())));
    ExpectHoldsSettingsValues(copy.Get());

    // MF_ATTRIBUTES_MATCH_ALL_ITEMS demands the same number of items on both sides and equal
    // values for all of them. Starting from FALSE keeps a failed Compare from looking like a
    // match.
    BOOL same = FALSE;
    EXPECT_EQ(S_OK, original->Compare(copy.Get(), MF_ATTRIBUTES_MATCH_ALL_ITEMS, &same));
    EXPECT_TRUE(same);
}

TEST_F(MediaFoundation, BlobOfTooSmallBufferIsRefused)
{
    ComPtr<IMFAttributes> original = FilledStore();
    ASSERT_TRUE(original);
    UINT32 size = 0;
    ASSERT_EQ(S_OK, MFGetAttributesAsBlobSize(original.Get(), &size));
    std::vector<UINT8> blob(size);
    // The vector really has size bytes and only the stated length is one short, so the test itself
    // cannot cause an overrun even if the length were ignored. Any failure code will do.
    EXPECT_TRUE(FAILED(MFGetAttributesAsBlob(original.Get(), blob.data(), size - 1)));
}

TEST_F(MediaFoundation, GarbageBlobIsRefusedWithUnexpected)
{
    ComPtr<IMFAttributes> original = FilledStore();
    ASSERT_TRUE(original);
    const std::vector<UINT8> valid = BlobOf(original.Get());

    // One malformed input, with the label that SCOPED_TRACE adds to a failure.
    struct Garbage
    {
        const char* what;
        std::vector<UINT8> bytes;
    };
    // The text is 12 bytes long. The second case has the same length as a valid blob, so it has to
    // be refused for its content and not for its size.
    std::vector<Garbage> cases = {
        {"text", {'n', 'o', 't', ' ', 'a', ' ', 'b', 'l', 'o', 'b', '!', '!'}},
        {"all ones", std::vector<UINT8>(valid.size(), 0xFF)},
    };
    for (const Garbage& garbage : cases)
    {
        SCOPED_TRACE(garbage.what);
        // A new store for each case, so nothing that one load leaves behind can affect the next.
        ComPtr<IMFAttributes> target;
        ASSERT_EQ(S_OK, MFCreateAttributes(&target, 0));
        std::vector<UINT8> bytes = garbage.bytes;
        // The exact code is checked here, unlike in the tests for short buffers and cut blobs,
        // which accept any failure.
        EXPECT_EQ(E_UNEXPECTED, MFInitAttributesFromBlob(target.Get(), bytes.data(), static_cast<UINT>(bytes.size())));
    }
}

TEST_F(MediaFoundation, TruncatedBlobIsRefused)
{
    ComPtr<IMFAttributes> original = FilledStore();
    ASSERT_TRUE(original);
    std::vector<UINT8> blob = BlobOf(original.Get());
    // With more than 2 bytes, the half used below is neither empty nor the whole blob; 3 bytes,
    // for instance, would be cut to 1.
    ASSERT_GT(blob.size(), 2u);

    ComPtr<IMFAttributes> target;
    ASSERT_EQ(S_OK, MFCreateAttributes(&target, 0));
    // The start of the blob is genuine and only its tail is missing, so the loader has to notice
    // that the data ends too early.
    EXPECT_TRUE(FAILED(MFInitAttributesFromBlob(target.Get(), blob.data(), static_cast<UINT>(blob.size() / 2))));
}

// The type library, as LoadTypeLib finds it in the DLL's TYPELIB resource.
class TypeLibrary : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // If the library cannot be loaded, the fatal failure skips the test body, so the tests can
        // use m_typeLib without checking it.
        const std::wstring path = qmvstab_test::BuiltDllPath();
        ASSERT_EQ(S_OK, LoadTypeLib(path.c_str(), &m_typeLib)) << "no type library in the built DLL";
    }

    // The type information of IQMFVStabilize, found by its name.
    ComPtr<ITypeInfo> InterfaceByName()
    {
        // FindName takes a writable buffer and may change the name in it, hence a string of its
        // own instead of the literal.
        std::wstring name = L"IQMFVStabilize";
        ITypeInfo* found[2] = {};
        MEMBERID ids[2] = {};
        // On entry the capacity of both arrays, on return the number of matches. Room for two lets
        // a second type or member of the same name show up as a count of 2 rather than go
        // unnoticed.
        USHORT count = 2;
        EXPECT_EQ(S_OK, m_typeLib->FindName(name.data(), 0, found, ids, &count));
        EXPECT_EQ(1, count);
        ComPtr<ITypeInfo> info;
        // Each pointer returned by FindName carries a reference that the caller must release.
        // Attach takes over the first without adding another, and any further match is released at
        // once. With no match, info stays null and the calling test stops on its ASSERT_TRUE.
        for (USHORT i = 0; i < count; ++i)
        {
            if (i == 0)
                info.Attach(found[i]);
            else
                found[i]->Release();
        }
        if (count > 0)
        {
            // MEMBERID_NIL means that the name matched the type itself; a match on a member would
            // give that member's id.
            EXPECT_EQ(MEMBERID_NIL, ids[0]);
        }
        return info;
    }

    ComPtr<ITypeLib> m_typeLib;
};

// Hands a TYPEATTR back to the ITypeInfo that allocated it, as COM requires. The pointer to that
// ITypeInfo is not reference counted, so the type info must outlive the TypeAttrPtr; the tests
// ensure this by declaring its ComPtr first.
struct TypeAttrDeleter
{
    ITypeInfo* info;
    void operator()(TYPEATTR* attr) const { info->ReleaseTypeAttr(attr); }
};
using TypeAttrPtr = std::unique_ptr<TYPEATTR, TypeAttrDeleter>;

// Returns null when GetTypeAttr fails, so callers assert on the result before reading it.
// unique_ptr does not run its deleter for null.
TypeAttrPtr AttributesOf(ITypeInfo* info)
{
    TYPEATTR* attr = nullptr;
    EXPECT_EQ(S_OK, info->GetTypeAttr(&attr));
    return TypeAttrPtr(attr, TypeAttrDeleter{info});
}

// A dual interface is described as a dispatch interface with the TYPEFLAG_FDUAL flag set, so both
// have to be checked.
void ExpectDualDispatch(ITypeInfo* info) {
    TypeAttrPtr attr = AttributesOf(info);
    ASSERT_TRUE(attr);
    EXPECT_EQ(TKIND_DISPATCH, attr->typekind);
    EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDUAL);
}

// A dual interface's vtable part, and the interface that part names as its
// base.
struct DualParts {
    ComPtr<ITypeInfo> vtable;
    ComPtr<ITypeInfo> base;
};

// Goes from the dispatch description of a dual interface to its vtable description, and from there
// to the base. The base has to be read from the vtable part, which is where the inheritance
// between the dual interfaces is recorded. If a step fails, base stays null; a non-null base
// therefore implies a non-null vtable, and callers check only base.
DualParts DualPartsOf(ITypeInfo* info) {
    DualParts parts;
    HREFTYPE dualRef = 0;
    HREFTYPE baseRef = 0;
    // Index -1 is the special value that asks a dual interface's type info for its other half;
    // ordinary implemented types count from 0.
    EXPECT_EQ(S_OK, info->GetRefTypeOfImplType(-1, &dualRef));
    if (FAILED(info->GetRefTypeInfo(dualRef, &parts.vtable)) ||
        FAILED(parts.vtable->GetRefTypeOfImplType(0, &baseRef)) ||
        FAILED(parts.vtable->GetRefTypeInfo(baseRef, &parts.base)))
        ADD_FAILURE() << "no base interface behind the vtable part";
    return parts;
}

struct NamedMember {
    const wchar_t* name;
    MEMBERID id;
};

// Each name's dispatch id, as a late-bound client looks it up.
void ExpectDispids(ITypeInfo* info, std::initializer_list<NamedMember> members) {
    for (const NamedMember& member : members) {
        // GetIDsOfNames wants non-const strings, so the literal is copied. The narrowing to
        // std::string in the messages works because the member names are plain ASCII.
        std::wstring name = member.name;
        LPOLESTR names[] = {name.data()};
        // None of the expected ids is 0, so a lookup that leaves id untouched fails the comparison
        // too.
        MEMBERID id = 0;
        EXPECT_EQ(S_OK, info->GetIDsOfNames(names, 1, &id)) << "missing " << std::string(name.begin(), name.end());
        EXPECT_EQ(member.id, id) << std::string(name.begin(), name.end());
    }
}

void ExpectUnknownNames(ITypeInfo* info, std::initializer_list<const wchar_t*> unknownNames) {
    for (const wchar_t* unknown : unknownNames) {
        std::wstring name = unknown;
        LPOLESTR names[] = {name.data()};
        MEMBERID id = 0;
        // Asks for the specific code that a late-bound client sees for a name the interface lacks,
        // so a lookup failing for another reason does not count.
        EXPECT_EQ(DISP_E_UNKNOWNNAME, info->GetIDsOfNames(names, 1, &id)) << std::string(name.begin(), name.end());
    }
}

// 1.1 added IQMFVStabilize2, 1.2 IQMFVStabilize3; the older interfaces are
// left as they were.
TEST_F(TypeLibrary, IsQMFVStabilizeLibVersion1_2)
{
    // The checks between GetLibAttr and ReleaseTLibAttr are EXPECT, not ASSERT, so a mismatch
    // cannot return early and leave the attributes unreleased.
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(S_OK, m_typeLib->GetLibAttr(&attr));
    EXPECT_TRUE(IsEqualGUID(LIBID_QMFVStabilizeLib, attr->guid));
    EXPECT_EQ(1, attr->wMajorVerNum);
    EXPECT_EQ(2, attr->wMinorVerNum);
    m_typeLib->ReleaseTLibAttr(attr);

    BSTR name = nullptr;
    // MEMBERID_NIL asks for the library's own name. The caller owns the returned BSTR and frees it
    // below.
    ASSERT_EQ(S_OK, m_typeLib->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr));
    EXPECT_STREQ(L"QMFVStabilizeLib", name);
    SysFreeString(name);
}

TEST_F(TypeLibrary, DescribesIQMFVStabilizeAsDualInterface)
{
    ComPtr<ITypeInfo> info = InterfaceByName();
    ASSERT_TRUE(info);
    TypeAttrPtr attr = AttributesOf(info.Get());
    ASSERT_TRUE(attr);
    EXPECT_TRUE(IsEqualGUID(IID_IQMFVStabilize, attr->guid));
    EXPECT_EQ(TKIND_DISPATCH, attr->typekind);
    EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDUAL);
}

TEST_F(TypeLibrary, GivesEachMemberItsDispid)
{
    ComPtr<ITypeInfo> info = InterfaceByName();
    ASSERT_TRUE(info);
    // The ids are spelled out because callers may have them compiled in, so renumbering a member
    // would break them. They are not contiguous: PathSmoothingLevel is 10 and BkFillColor is 13.
    ExpectDispids(info.Get(), {
                                  {L"Enabled", 1},
                                  {L"AutoReconnect", 2},
                                  {L"ROIEnabled", 3},
                                  {L"ROITop", 4},
                                  {L"ROILeft", 5},
                                  {L"ROIBottom", 6},
                                  {L"ROIRight", 7},
                                  {L"GlobalEstimationCoefficients", 8},
                                  {L"GlobalEstimationQuality", 9},
                                  {L"PathSmoothingLevel", 10},
                                  {L"BkFillColor", 13},
                                  {L"CropEnabled", 14},
                                  {L"LeftRightCropMargin", 15},
                                  {L"TopBottomCropMargin", 16},
                                  {L"InterpolationType", 17},
                                  {L"ClippingOption", 18},
                                  {L"ResetToDefaults", 19},
                                  {L"LoadAttributes", 20},
                                  {L"SaveAttributes", 21},
                              });
    ExpectUnknownNames(info.Get(), {L"Stabilize"});
}

// IQMFVStabilize2: dual, derived from IQMFVStabilize, its own three members
// after the older ones.
TEST_F(TypeLibrary, DescribesIQMFVStabilize2AsItsExtension)
{
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(S_OK, m_typeLib->GetTypeInfoOfGuid(IID_IQMFVStabilize2, &info));
    ExpectDualDispatch(info.Get());
    DualParts parts = DualPartsOf(info.Get());
    ASSERT_TRUE(parts.base);
    TypeAttrPtr baseAttr = AttributesOf(parts.base.Get());
    ASSERT_TRUE(baseAttr);
    EXPECT_TRUE(IsEqualGUID(IID_IQMFVStabilize, baseAttr->guid));

    // A sample of inherited names comes first: seen through the newer interface, they must keep
    // their old ids. The new members continue from 22.
    ExpectDispids(info.Get(), {
                                  {L"Enabled", 1},
                                  {L"ClippingOption", 18},
                                  {L"SaveAttributes", 21},
                                  {L"StabilizationMode", 22},
                                  {L"AutoZoom", 23},
                                  {L"MaxZoom", 24},
                              });
    ComPtr<ITypeInfo> older = InterfaceByName();
    ASSERT_TRUE(older);
    ExpectUnknownNames(older.Get(), {L"StabilizationMode"});
}

// IQMFVStabilize3: dual, derived from IQMFVStabilize2, its own member after
// the older ones, which IQMFVStabilize2 does not know.
TEST_F(TypeLibrary, DescribesIQMFVStabilize3AsTheExtensionOfIQMFVStabilize2)
{
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(S_OK, m_typeLib->GetTypeInfoOfGuid(IID_IQMFVStabilize3, &info));
    ExpectDualDispatch(info.Get());
    DualParts parts = DualPartsOf(info.Get());
    ASSERT_TRUE(parts.base);
    ComPtr<ITypeInfo>& vtableInfo = parts.vtable;
    TypeAttrPtr baseAttr = AttributesOf(parts.base.Get());
    ASSERT_TRUE(baseAttr);
    EXPECT_TRUE(IsEqualGUID(IID_IQMFVStabilize2, baseAttr->guid));

    ExpectDispids(info.Get(), {{L"Enabled", 1},
                               {L"MaxZoom", 24},
                               {L"Threads", 25},
                               {L"MotionModel", 26},
                               {L"RollingShutter", 27},
                               {L"Latency", 28}});
    ComPtr<ITypeInfo> older;
    ASSERT_EQ(S_OK, m_typeLib->GetTypeInfoOfGuid(IID_IQMFVStabilize2, &older));
    ExpectUnknownNames(older.Get(), {L"Threads", L"Latency", L"MotionModel", L"RollingShutter"});
    // IQMFVStabilize2's vtable as published: IDispatch's seven methods,
    // IQMFVStabilize's 35 and its own six.
    EXPECT_EQ((7 + 35 + 6) * sizeof(void*), baseAttr->cbSizeVft);

    // Its own methods in vtable order, each appended after those published
    // before it: a client compiled against an older header keeps its slots.
    const std::pair<MEMBERID, INVOKEKIND> slots[] = {
        {25, INVOKE_PROPERTYGET}, {25, INVOKE_PROPERTYPUT}, {28, INVOKE_PROPERTYGET}, {28, INVOKE_PROPERTYPUT},
        {26, INVOKE_PROPERTYGET}, {26, INVOKE_PROPERTYPUT}, {27, INVOKE_PROPERTYGET}, {27, INVOKE_PROPERTYPUT},
    };
    TypeAttrPtr vtableAttr = AttributesOf(vtableInfo.Get());
    ASSERT_TRUE(vtableAttr);
    // Only the interface's own methods are counted here, not inherited ones: four properties with
    // a getter and a setter each make 8. Stopping on a mismatch also keeps the loop's index within
    // the functions that exist.
    ASSERT_EQ(ARRAYSIZE(slots), static_cast<size_t>(vtableAttr->cFuncs));
    // The first slot follows IQMFVStabilize2's last.
    SHORT previousSlot = static_cast<SHORT>(baseAttr->cbSizeVft - sizeof(void*));
    // Vtable order is not id order: 28 comes before 26 and 27. With 8-byte pointers
    // IQMFVStabilize2's table takes 48 * 8 = 384 bytes, so previousSlot starts at 376, the first
    // method is expected at offset 384 and the last at 440.
    for (UINT i = 0; i < ARRAYSIZE(slots); ++i) {
        FUNCDESC* func = nullptr;
        ASSERT_EQ(S_OK, vtableInfo->GetFuncDesc(i, &func));
        EXPECT_EQ(slots[i].first, func->memid) << i;
        EXPECT_EQ(slots[i].second, func->invkind) << i;
        EXPECT_EQ(previousSlot + static_cast<SHORT>(sizeof(void*)), func->oVft) << i;
        // Taken from the actual offset and not the expected one, so a single gap is reported once
        // instead of for every later slot. It must be read before func is released.
        previousSlot = func->oVft;
        vtableInfo->ReleaseFuncDesc(func);
    }
}

TEST_F(TypeLibrary, CoclassQMFVStabilizeDefaultsToIQMFVStabilize)
{
    ComPtr<ITypeInfo> coclass;
    ASSERT_EQ(S_OK, m_typeLib->GetTypeInfoOfGuid(CLSID_QMFVStabilize, &coclass));
    TypeAttrPtr attr = AttributesOf(coclass.Get());
    ASSERT_TRUE(attr);
    EXPECT_EQ(TKIND_COCLASS, attr->typekind);
    // With exactly one implemented interface, index 0 in the calls below is the only entry, and
    // the default flag has to be on it.
    ASSERT_EQ(1, attr->cImplTypes);

    INT flags = 0;
    ASSERT_EQ(S_OK, coclass->GetImplTypeFlags(0, &flags));
    EXPECT_TRUE(flags & IMPLTYPEFLAG_FDEFAULT);
    HREFTYPE ref = 0;
    // A coclass refers to its interfaces through handles, so the handle is first resolved to a
    // type info, whose GUID then identifies the interface.
    ASSERT_EQ(S_OK, coclass->GetRefTypeOfImplType(0, &ref));
    ComPtr<ITypeInfo> implemented;
    ASSERT_EQ(S_OK, coclass->GetRefTypeInfo(ref, &implemented));
    TypeAttrPtr implementedAttr = AttributesOf(implemented.Get());
    ASSERT_TRUE(implementedAttr);
    EXPECT_TRUE(IsEqualGUID(IID_IQMFVStabilize, implementedAttr->guid));
}

// Windows need a display (the harness's Xvfb under Wine), hidden ones too.
TEST(Display, WindowCanBeCreatedAndMeasured)
{
    // STATIC is a system window class, so nothing needs registering. WS_POPUP without border or
    // caption makes the client area equal to the requested 120 by 40, and without WS_VISIBLE the
    // window stays hidden.
    HWND window = CreateWindowExW(0, L"STATIC", L"smoke", WS_POPUP, 0, 0, 120, 40,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(nullptr, window) << "no window: GetLastError " << GetLastError();
    RECT rect = {};
    EXPECT_TRUE(GetClientRect(window, &rect));
    EXPECT_EQ(120, rect.right - rect.left);
    EXPECT_EQ(40, rect.bottom - rect.top);
    EXPECT_TRUE(DestroyWindow(window));
}

// A registry key that is closed when it goes out of scope.
struct KeyCloser
{
    // unique_ptr calls this only for a non-null handle.
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// A key of this test program's own under HKEY_CURRENT_USER, removed with
// everything below it at the end of the test.
class CurrentUserRegistry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time in separate keys. The check
        // for REG_CREATED_NEW_KEY relies on the key not being there yet.
        m_path = L"Software\\QMFVStabilize tests\\platform_smoke_tests." + std::to_wstring(GetCurrentProcessId());
    }
    void TearDown() override
    {
        // Runs after a failed test as well, and the results are ignored because the test may
        // already have removed its key. The subtree goes first: RegDeleteKeyW refuses a key that
        // still has subkeys, so the shared parent stays while another process has its key below
        // it.
        RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\QMFVStabilize tests");
    }

    std::wstring m_path;
};

TEST_F(CurrentUserRegistry, WritesReadsAndDeletesValues)
{
    const DWORD number = 0xA5A55A5Au;
    // Zero bytes at the start and in the middle show that the data is kept by length and not ended
    // at a zero as a string would be.
    const std::vector<BYTE> bytes = {0x00, 0x01, 0xFE, 0xFF, 0x00, 0x80};
    {
        // The block closes the writing handle before the key is opened again, so the values are
        // read back through a separate handle.
        HKEY raw = nullptr;
        DWORD disposition = 0;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0,
                                                 KEY_WRITE, nullptr, &raw, &disposition));
        UniqueKey key(raw);
        EXPECT_EQ(static_cast<DWORD>(REG_CREATED_NEW_KEY), disposition);
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.get(), L"Number", 0, REG_DWORD,
                                                reinterpret_cast<const BYTE*>(&number), sizeof number));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.get(), L"Attributes", 0, REG_BINARY,
                                                bytes.data(), static_cast<DWORD>(bytes.size())));
    }
    {
        HKEY raw = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, KEY_READ, &raw));
        UniqueKey key(raw);

        DWORD type = 0;
        DWORD readNumber = 0;
        // In and out: the buffer's capacity before the call, the number of bytes stored after it.
        DWORD size = sizeof readNumber;
        ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key.get(), L"Number", nullptr, &type,
                                                  reinterpret_cast<BYTE*>(&readNumber), &size));
        EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
        EXPECT_EQ(number, readNumber);

        // Without a data buffer the first query reports only type and size. The size must match
        // the 6 bytes written before a buffer is allocated and the second query fills it.
        size = 0;
        ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key.get(), L"Attributes", nullptr, &type, nullptr, &size));
        EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
        ASSERT_EQ(bytes.size(), size);
        std::vector<BYTE> readBytes(size);
        ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key.get(), L"Attributes", nullptr, &type, readBytes.data(), &size));
        EXPECT_EQ(bytes, readBytes);

        EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key.get(), L"Missing", nullptr, nullptr, nullptr, nullptr));
    }

    // Both handles are closed by now. Given a subkey name, RegDeleteTreeW removes that key itself
    // along with its contents, so opening it again must fail.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str()));
    HKEY raw = nullptr;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, KEY_READ, &raw));
    // Should the open succeed against expectation, the handle is still closed; otherwise raw is
    // null and nothing happens.
    UniqueKey gone(raw);
}

} // namespace
