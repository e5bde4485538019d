// Base layer: text, 1-based lists, reference counts, view casts and handles.
#include <gtest/gtest.h>

#include "KRNBase.h"

namespace {

// The virtual base gives an object with several interfaces a single KRNBaseUnknown, and so one
// reference count shared by its views.
class IShape : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(IShape)
 public:
  virtual int Corners() = 0;
};
class INamed : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(INamed)
 public:
  virtual KRNUnicodeString Name() = 0;
};
KRN_DECLARE_VAR(IShape);
KRN_DECLARE_VAR(INamed);

// Counts living Square objects, so that a test can see when the last handle destroys one. Dot is
// not counted.
int g_Alive = 0;
class Square : public IShape, public INamed {
 public:
  Square() { ++g_Alive; }
  ~Square() override { --g_Alive; }
  int Corners() override { return 4; }
  KRNUnicodeString Name() override { return "square"; }
};
class Dot : public IShape {
 public:
  int Corners() override { return 0; }
};

TEST(Text, NumbersLengthSearchReplace) {
  KRNUnicodeString s;
  EXPECT_EQ(s.BuildFromNum(42), "42");
  EXPECT_EQ(s.BuildFromNum(1.0 / 3.0, "%.15g"), "0.333333333333333");
  KRNUnicodeString accented("caf\xC3\xA9");
  // The accented letter takes two bytes in UTF-8: four characters, five bytes.
  EXPECT_EQ(accented.GetLengthInChar(), 4);
  EXPECT_EQ(accented.GetLengthInByte(), 5);
  KRNUnicodeString path("a\\b\\c");
  // Text positions start at 0, unlike those of the lists below.
  EXPECT_EQ(path.SearchSubString("\\"), 1);
  // Replaces in place and returns the number of replacements.
  EXPECT_EQ(path.ReplaceAll("\\", "/"), 2);
  EXPECT_EQ(path, "a/b/c");
  EXPECT_TRUE(KRNUnicodeString("x.KRNProduct").EndsWith(".KRNProduct"));
  EXPECT_EQ(KRNUnicodeString("ab") + "cd", KRNUnicodeString("abcd"));
  EXPECT_EQ(KRNUnicodeString(nullptr), "");
}

TEST(List, OneBasedAccessAndRangeError) {
  KRNListValKRNUnicodeString list;
  list.Append("a");
  list.Append("b");
  EXPECT_EQ(list.Size(), 2);
  EXPECT_EQ(list[1], "a");
  EXPECT_EQ(list[2], "b");
  EXPECT_EQ(list.Locate("b"), 2);
  // 0 can mean "not found" because positions start at 1.
  EXPECT_EQ(list.Locate("z"), 0);
  EXPECT_THROW(list[0], KRNError);
  EXPECT_THROW(list[3], KRNError);
}

TEST(Handles, ViewCastReferenceCountAndRelease) {
  {
    IShape_var shape = KRNMakeObject<Square>();
    EXPECT_EQ(g_Alive, 1);
    INamed_var named(shape);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->Name(), "square");
    // The view cast added a reference of its own: one for shape, one for named, both on the same
    // object.
    EXPECT_EQ(shape->GetRefCount(), 2u);
    KRNBaseUnknown_var base(named);
    EXPECT_TRUE(base);
  }
  // All three handles have gone with the scope, and the last release destroyed the object.
  EXPECT_EQ(g_Alive, 0);
  IShape_var dot = KRNMakeObject<Dot>();
  // Dot does not implement INamed, so the handle is left empty and nothing is thrown.
  INamed_var none(dot);
  EXPECT_FALSE(none);
}

TEST(Handles, WithheldViewIsNotAnswered) {
  IShape_var shape = KRNMakeObject<Square>();
  shape->Withhold("INamed");
  INamed_var named(shape);
  EXPECT_FALSE(named);
  // A handle made from an empty one is empty too; the source is not dereferenced.
  IShape_var again(named);
  EXPECT_FALSE(again);
  // Withholding INamed leaves the object's other view available.
  IShape_var same(shape.Get());
  EXPECT_TRUE(same);
}

TEST(Handles, NullDereferenceThrowsNullHandleError) {
  INamed_var none;
  EXPECT_THROW(none->Name(), KRNNullHandleError);
  try {
    none->Name();
  } catch (const KRNError& e) {
    // The message names the handle's interface, which shows which handle was empty.
    EXPECT_NE(std::string(e.what()).find("INamed"), std::string::npos);
  }
}

}  // namespace
