// The dialog's filter patterns as GTK itself applies them.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "context/plugin_calls.hpp"

namespace quibex {
namespace {

// The pattern rules used here match on the display name, so that is the one field filled in and
// flagged in contains. The name need not exist on disk.
bool passes(GtkFileFilter* filter, const char* name) {
  GtkFileFilterInfo info{};
  info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
  info.display_name = name;
  return gtk_file_filter_filter(filter, &info) != FALSE;
}

TEST(DialogFilter, GtkMatchesExtensionsInAnyCase) {
  // A new filter starts with a floating reference. Sinking it makes the test the owner, so the
  // unref at the end releases it.
  GtkFileFilter* filter = g_object_ref_sink(gtk_file_filter_new());
  for (const char* ext : {"pdf", "DOCX", "Md", "tar.gz"})
    gtk_file_filter_add_pattern(filter, dialog_filter_pattern(ext).c_str());
  for (const char* name :
       {"a.pdf", "B.PDF", "c.Pdf", "d.docx", "E.DocX", "f.TAR.GZ", "g.md", "H.MD"})
    EXPECT_TRUE(passes(filter, name)) << name;
  // Each name misses the dot or the whole extension: a.gz fails because tar.gz must match in full,
  // and apdf has no dot before pdf.
  for (const char* name : {"pdf", "a.pdfx", "a.doc", "a.gz", "apdf", "notpdf", "md"})
    EXPECT_FALSE(passes(filter, name)) << name;
  g_object_unref(filter);
}

TEST(DialogFilter, StarAdmitsEveryFile) {
  GtkFileFilter* filter = g_object_ref_sink(gtk_file_filter_new());
  gtk_file_filter_add_pattern(filter, dialog_filter_pattern("*").c_str());
  for (const char* name : {"anything", "a.pdf", "noextension.", ".hidden"})
    EXPECT_TRUE(passes(filter, name)) << name;
  g_object_unref(filter);
}

}  // namespace
}  // namespace quibex
