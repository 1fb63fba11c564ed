#include <string>
#include <vector>

#include "OpenGL/OpenGL.h"
#include "host/queries.h"
#include "unit/support.h"

namespace {

using kvx::gl::Call;

// One row of the table. The extension list matters only when both flags are true, and name becomes
// part of the test's name, so it must be unique and hold only letters, digits and underscores.
struct GLCase {
  const char* name;
  bool pixelFormat;
  bool contextCreates;
  const char* extensions;
  bool expected;
};

// The first two rows list the extension and still expect false, so the list alone cannot decide
// the answer. In the lookalike rows the wanted name begins or ends a longer one, which a plain
// substring search would accept.
const GLCase kCases[] = {
    {"no_pixel_format", false, true, "GL_ARB_fragment_program", false},
    {"context_not_created", true, false, "GL_ARB_fragment_program", false},
    {"listed_among_others", true, true, "GL_ARB_multitexture GL_ARB_fragment_program GL_EXT_bgra", true},
    {"listed_alone", true, true, "GL_ARB_fragment_program", true},
    {"listed_last", true, true, "GL_EXT_bgra GL_ARB_fragment_program", true},
    {"only_a_longer_name", true, true, "GL_EXT_bgra GL_ARB_fragment_program_shadow", false},
    {"only_inside_a_longer_name", true, true, "XGL_ARB_fragment_program GL_NV_fragment_program2", false},
    {"empty_list", true, true, "", false},
};

class CoreImageTest : public kvxtest::QueryTest, public ::testing::WithParamInterface<GLCase> {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    // Starts with no current context, so the first round of the test really has none to restore.
    CGLSetCurrentContext(nullptr);
    kvx::gl::startRecording();
  }
  void TearDown() override {
    // These counts include the test's own objects, so a body that makes a context must destroy it
    // before returning.
    EXPECT_EQ(kvx::gl::liveContexts(), 0) << "contexts left alive";
    EXPECT_EQ(kvx::gl::livePixelFormats(), 0) << "pixel formats left alive";
    CGLSetCurrentContext(nullptr);
    kvx::gl::stopRecording();
    QueryTest::TearDown();
  }

  // A context of the caller's own, made current before the query runs.
  CGLContextObj makeCallersContext() {
    // Both flags must be true for the set-up itself to succeed; the test then overwrites them with
    // the values of its case.
    fake->acceleratedPixelFormat = true;
    fake->contextCreates = true;
    // Attribute and value pairs, closed by a zero.
    const CGLPixelFormatAttribute attributes[] = {kCGLPFADisplayMask, 1, 0};
    CGLPixelFormatObj pixelFormat = nullptr;
    GLint count = 0;
    CGLChoosePixelFormat(attributes, &pixelFormat, &count);
    CGLContextObj context = nullptr;
    CGLCreateContext(pixelFormat, nullptr, &context);
    // The context stays usable without its pixel format, and releasing it here keeps the later
    // count of live pixel formats at zero.
    CGLDestroyPixelFormat(pixelFormat);
    CGLSetCurrentContext(context);
    // The test owns this context and has to destroy it.
    return context;
  }

  static std::vector<std::string> ops() {
    std::vector<std::string> out;
    for (const Call& c : kvx::gl::calls()) out.push_back(c.op);
    return out;
  }
};

// Each case runs twice, first with no current context and then with one of the caller's. The
// recorded names are compared as a whole first, so the handle checks below can index the record
// knowing which call stands at each place.
TEST_P(CoreImageTest, AnswersRestoresTheCallersContextAndReleasesInOrder) {
  const GLCase& c = GetParam();
  for (bool callerHasContext : {false, true}) {
    SCOPED_TRACE(callerHasContext ? "a context was current" : "no context was current");
    CGLContextObj previous = callerHasContext ? makeCallersContext() : nullptr;
    ASSERT_EQ(previous != nullptr, callerHasContext);
    fake->acceleratedPixelFormat = c.pixelFormat;
    fake->contextCreates = c.contextCreates;
    fake->extensions = c.extensions;
    // Starts the record afresh after makeCallersContext, so that calls[0] is the query's own first
    // call. Objects already alive are still counted, hence the 1 expected below.
    kvx::gl::startRecording();

    EXPECT_EQ(MacHasHardwareAcceleratedCoreImageKVX(), c.expected);

    EXPECT_EQ(CGLGetCurrentContext(), previous);
    EXPECT_EQ(kvx::gl::liveContexts(), callerHasContext ? 1 : 0);
    EXPECT_EQ(kvx::gl::livePixelFormats(), 0);

    const std::vector<Call>& calls = kvx::gl::calls();
    std::vector<std::string> expected;
    if (!c.pixelFormat) {
      // With no pixel format, creation is not attempted, yet the cleanup still runs, on a null
      // context.
      expected = {"GetCurrentContext", "ChoosePixelFormat", "DestroyContext", "SetCurrentContext"};
    } else if (!c.contextCreates) {
      // A failed creation still makes the null result current, but no extension string is read.
      expected = {"GetCurrentContext", "ChoosePixelFormat", "CreateContext",    "DestroyPixelFormat",
                  "SetCurrentContext", "DestroyContext",    "SetCurrentContext"};
    } else {
      expected = {"GetCurrentContext", "ChoosePixelFormat", "CreateContext",  "DestroyPixelFormat",
                  "SetCurrentContext", "GetString",         "DestroyContext", "SetCurrentContext"};
    }
    // The last call seen here is the test's own look at the current context.
    std::vector<std::string> seen = ops();
    ASSERT_FALSE(seen.empty());
    seen.pop_back();
    ASSERT_EQ(seen, expected);

    EXPECT_EQ(calls[0].object, previous);
    const void* pixelFormat = calls[1].object;
    EXPECT_EQ(pixelFormat != nullptr, c.pixelFormat);
    if (c.pixelFormat) {
      const void* context = calls[2].object;
      EXPECT_EQ(context != nullptr, c.contextCreates);
      EXPECT_EQ(calls[3].object, pixelFormat) << "the pixel format goes right after the context is made";
      EXPECT_EQ(calls[4].object, context) << "the new context (or null) is made current";
      if (c.contextCreates) {
        EXPECT_EQ(calls[5].object, context) << "extensions read from the new context";
      }
      // Counted from the end because the two sequences differ in length: index 5 of 7 calls
      // without a context, 6 of 8 with one.
      EXPECT_EQ(calls[expected.size() - 2].object, context) << "the new context is destroyed";
    } else {
      EXPECT_EQ(calls[2].object, nullptr) << "only the null handle is destroyed";
    }
    EXPECT_EQ(calls[expected.size() - 1].object, previous) << "the caller's context is restored last";

    // Done after the checks, since these calls are recorded too. Clearing the current context
    // avoids leaving a destroyed handle in place.
    if (previous) {
      CGLDestroyContext(previous);
      CGLSetCurrentContext(nullptr);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CoreImageTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GLCase>& i) { return std::string(i.param.name); });

class CoreImageDisplayTest : public kvxtest::QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    kvx::gl::startRecording();
  }
  void TearDown() override {
    kvx::gl::stopRecording();
    QueryTest::TearDown();
  }
};

// The masks differ so that the choice shows: the first display alone gives 4, the second 8, and
// both combined would give 12.
TEST_F(CoreImageDisplayTest, AsksForThePixelFormatOfTheMainDisplayMaskAlone) {
  kvx::platform::Display main, second;
  main.id = 0x2A;
  main.openGLMask = 0x4;
  second.id = 0x2B;
  second.openGLMask = 0x8;
  fake->displayList = {main, second};
  // The refusal ends the query early, but the attributes it asked with are still recorded.
  fake->acceleratedPixelFormat = false;
  EXPECT_FALSE(MacHasHardwareAcceleratedCoreImageKVX());
  EXPECT_EQ(kvx::gl::lastAttributes(), (std::vector<CGLPixelFormatAttribute>{84, 4, 0}));
  EXPECT_EQ(kvx::gl::livePixelFormats(), 0);
}

TEST_F(CoreImageDisplayTest, WithoutAnyDisplayTheMaskIsZero) {
  fake->acceleratedPixelFormat = false;
  EXPECT_FALSE(MacHasHardwareAcceleratedCoreImageKVX());
  // The middle zero is the mask's value and the last one closes the list.
  EXPECT_EQ(kvx::gl::lastAttributes(), (std::vector<CGLPixelFormatAttribute>{84, 0, 0}));
}

// The extension test must match whole names only, with or without a context.
TEST(ExtensionCheck, MatchesWholeNamesOnly) {
  const auto* name = reinterpret_cast<const GLubyte*>("GL_ARB_fragment_program");
  auto check = [&](const char* list) { return gluCheckExtension(name, reinterpret_cast<const GLubyte*>(list)); };
  EXPECT_TRUE(check("GL_ARB_fragment_program"));
  EXPECT_TRUE(check("A GL_ARB_fragment_program B"));
  EXPECT_FALSE(check("GL_ARB_fragment_program_shadow"));
  // The reverse of the case above: here the listed name is only the beginning of the wanted one.
  EXPECT_FALSE(check("GL_ARB_fragment"));
  EXPECT_FALSE(check(""));
  EXPECT_FALSE(gluCheckExtension(name, nullptr));
}

}  // namespace
