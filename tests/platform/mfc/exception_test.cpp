// Exceptions of the helper calls: which HRESULT raises which exception, and what it carries.
#include <gtest/gtest.h>

#include "mfc/afx.h"

namespace {

// S_OK and S_FALSE are success codes, so nothing is raised; E_OUTOFMEMORY raises the memory
// exception, and every other failure raises the OLE exception carrying its code.
TEST(MfcExceptions, AFailedHresultRaisesTheMemoryOrTheOleExceptionCarryingIt) {
    struct Case {
        SCODE sc;
        enum { None, Memory, Ole } raised;
    } cases[] = {
        {S_OK, Case::None},         {S_FALSE, Case::None},  {E_OUTOFMEMORY, Case::Memory},
        {E_FAIL, Case::Ole},        {E_INVALIDARG, Case::Ole}, {QV_HR(0x8002000Au), Case::Ole},  // DISP_E_OVERFLOW
    };
    for (const Case& c : cases) {
        SCODE carried = S_OK;
        // Stays None when nothing is thrown, which is what the two success cases expect.
        int kind = Case::None;
        try {
            AfxCheckError(c.sc);
        } catch (const CMemoryException& e) {
            kind = Case::Memory;
            // A memory exception carries no field of its own; Process must map it back to
            // E_OUTOFMEMORY.
            carried = COleException::Process(e);
        } catch (const COleException& e) {
            kind = Case::Ole;
            carried = e.m_sc;
            EXPECT_EQ(COleException::Process(e), c.sc);
        }
        EXPECT_EQ(kind, c.raised) << std::hex << c.sc;
        if (c.raised != Case::None) {
            EXPECT_EQ(carried, c.sc) << std::hex << c.sc;
        }
    }
}

TEST(MfcExceptions, BothAreCaughtAsTheCommonBaseAndAsStandardExceptions) {
    EXPECT_THROW(AfxThrowOleException(E_ACCESSDENIED), CException);
    EXPECT_THROW(AfxThrowMemoryException(), CException);
    EXPECT_THROW(AfxThrowMemoryException(), std::exception);
    std::runtime_error other("other");
    // An exception from outside the MFC family maps to E_UNEXPECTED.
    EXPECT_EQ(COleException::Process(other), E_UNEXPECTED);
}

}  // namespace
