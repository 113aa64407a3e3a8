// The windowed form's fatal stops, in process: the form read from a given image header, the line
// on its stream and in a box titled with the product, and the same ending as the console form.
#include "launcher/fatal.h"
#include "launcher/windowed.h"
#include "os/win_calls.h"
#include "tests/support/seam.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The headers of an image linked for the windows subsystem: what windowed_form reads.
struct fake_image {
    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS nt;
};
fake_image windowed_image;

HMODULE WINAPI module_of_windowed_image(LPCSTR name)
{
    if (name == nullptr) {
        return reinterpret_cast<HMODULE>(&windowed_image);
    }
    return ::GetModuleHandleA(name);
}

struct shown_box {
    std::wstring text;
    std::wstring title;
    UINT type;
};
std::vector<shown_box> boxes;
std::string written;

int WINAPI record_box(HWND, LPCWSTR text, LPCWSTR title, UINT type)
{
    boxes.push_back({text, title, type});
    return IDOK;
}

void record_write(unsigned long std_handle, const char* bytes, size_t length)
{
    written += std_handle == STD_OUTPUT_HANDLE ? "out:" : "err:";
    written.append(bytes, length);
}

FARPROC no_user32_function(const char*)
{
    return nullptr;
}

class WindowedForm : public testing::Test {
protected:
    void SetUp() override
    {
        windowed_image = {};
        windowed_image.dos.e_lfanew = offsetof(fake_image, nt);
        windowed_image.nt.OptionalHeader.Subsystem = IMAGE_SUBSYSTEM_WINDOWS_GUI;
        boxes.clear();
        written.clear();
        os.MessageBoxW = record_box;
        os.standard_write = record_write;
    }
    seam_scope seam;
};

TEST_F(WindowedForm, TheFormComesFromTheImagesSubsystemField)
{
    EXPECT_FALSE(windowed_form()) << "the test program is a console program";
    os.GetModuleHandleA = module_of_windowed_image;
    EXPECT_TRUE(windowed_form());
    windowed_image.nt.OptionalHeader.Subsystem = IMAGE_SUBSYSTEM_WINDOWS_CUI;
    EXPECT_FALSE(windowed_form());
}

TEST_F(WindowedForm, AFatalStopWritesItsLineThenShowsItInABoxAndEndsAsTheConsoleFormDoes)
{
    os.GetModuleHandleA = module_of_windowed_image;
    EXPECT_EQ(2, exit_status_of([] { fatal_error(error_no_main_module); }));
    EXPECT_EQ("out:Error, attached data holds no main module.\r\n", written);
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(L"Error, attached data holds no main module.", boxes[0].text);
    EXPECT_EQ(L"Brellum", boxes[0].title) << "the product name of the test constants";
    EXPECT_EQ(static_cast<UINT>(MB_ICONERROR), boxes[0].type & MB_ICONMASK);

    boxes.clear();
    written.clear();
    EXPECT_EQ(2, exit_status_of([] { fatal_path_error(error_open_failed, L"C:\\t\\a b.dll"); }));
    EXPECT_EQ("err:Error, failed to open 'C:\\t\\a b.dll' for writing.\r\n", written);
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(L"Error, failed to open 'C:\\t\\a b.dll' for writing.", boxes[0].text);
}

TEST_F(WindowedForm, TheTemplateErrorShowsItsBoxBeforeTheFailFastEnding)
{
    os.GetModuleHandleA = module_of_windowed_image;
    EXPECT_TRUE(ends_in_fail_fast([] { fatal_template_error(L"{TEMP}\\x_{PID}"); }));
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(L"Error, couldn't runtime expand spec '{TEMP}\\x_{PID}'.", boxes[0].text);
}

TEST_F(WindowedForm, TheConsoleFormShowsNoBox)
{
    EXPECT_EQ(2, exit_status_of([] { fatal_error(error_header_missing); }));
    EXPECT_EQ("out:Error, couldn't find attached data header.\r\n", written);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(WindowedForm, ASystemWithoutTheBoxStillGetsTheLineAndTheStatus)
{
    os.GetModuleHandleA = module_of_windowed_image;
    seam_restore("MessageBoxW");
    os.user32_function = no_user32_function;
    EXPECT_EQ(2, exit_status_of([] { fatal_error(error_decode_failed); }));
    EXPECT_EQ("out:Error, couldn't decode attached data.\r\n", written);
}

}  // namespace
