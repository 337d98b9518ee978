// Posing at the primitive: toExportPoint, posePoints and poseNormals compared
// bit for bit with expected values written out in the test, either literally
// or through the step-by-step reference in reference_pose.h.
#include "geometry/pose_transform.h"

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "cache_builder.h"
#include "reference_pose.h"

namespace {

namespace ref = qrv::testing::reference;
using qrv::PoseChange;
using qrv::PoseMatrix;
using qrv::builder::identityPose;
using qrv::builder::rotateZTranslatePose;
using qrv::builder::scalePose;
using qrv::builder::translationPose;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kInfF = std::numeric_limits<float>::infinity();
// Mode 2 keeps the axes; mode 1 writes (x, z, -y), so (1, 2, 3) becomes (1, 3, -2).
constexpr std::uint32_t kAxisModes[] = {1, 2};

std::string modeText(std::uint32_t axisMode) { return "axisMode " + std::to_string(axisMode); }

// The export of a single point; empty when it throws the finiteness error.
std::optional<ref::Floats> exportPoint(double x, double y, double z, std::uint32_t axisMode) {
    // Only std::runtime_error is caught, and its text is checked before the empty result is
    // returned. A wrong message thus fails the test even where the caller expected a throw.
    try {
        const Imath::V3f v = qrv::toExportPoint(x, y, z, axisMode);
        return ref::Floats{v.x, v.y, v.z};
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Non-finite exported point");
        return std::nullopt;
    }
}

// Comparing bits tells -0.0 from 0.0, which == on the vectors would treat as equal. The check is
// non-fatal, so callers go on to their next item.
void expectSameBits(const ref::Floats& expected, const Imath::V3f& actual,
                    const std::string& what) {
    const float got[3] = {actual.x, actual.y, actual.z};
    EXPECT_TRUE(ref::sameBits(expected.data(), got))
        << what << "\n  expected " << ref::describe(expected.data()) << "\n  actual   "
        << ref::describe(got);
}

// Poses every item of `rest` (points, or corner normals) and compares each
// with the reference, bit for bit. A sentinel after the last slot catches
// writes past the end.
template <class Rest>
void expectPosed(const std::vector<Rest>& rest, const PoseMatrix& pose, std::uint32_t axisMode,
                 const std::string& what) {
    // The element type selects the function under test: V3d items are posed as points, anything
    // else as normals.
    constexpr bool kPoints = std::is_same_v<Rest, Imath::V3d>;
    const Imath::V3f sentinel(-7.0f, -7.0f, -7.0f);
    std::vector<Imath::V3f> out(rest.size() + 1, sentinel);
    if constexpr (kPoints) {
        qrv::posePoints(rest.data(), rest.size(), pose, axisMode, out.data());
    } else {
        qrv::poseNormals(rest.data(), rest.size(), pose, axisMode, out.data());
    }
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const Rest& r = rest[i];
        // Both arms of the conditional are compiled for either element type, which is why the
        // normal arm casts to float. For points that arm is never evaluated, so no precision is
        // lost.
        const auto expected =
            kPoints ? ref::posePoint(pose.getValue(), r.x, r.y, r.z, axisMode)
                    : ref::poseNormal(pose.getValue(), static_cast<float>(r.x),
                                      static_cast<float>(r.y), static_cast<float>(r.z), axisMode);
        // This guards the dereference below. ASSERT leaves only this helper, not the test that
        // called it, so the caller carries on with its next combination.
        ASSERT_TRUE(expected.has_value()) << "test data must stay finite";
        expectSameBits(*expected, out[i],
                       what + (kPoints ? ", point " : ", normal ") + std::to_string(i) + ", " +
                           modeText(axisMode));
    }
    EXPECT_EQ(out.back(), sentinel) << what;
}

// Runs the array function with a count of 1. An exception for a non-finite result passes through
// to the caller.
Imath::V3f poseOneNormal(const Imath::V3f& normal, const PoseMatrix& pose, std::uint32_t axisMode) {
    Imath::V3f out;
    qrv::poseNormals(&normal, 1, pose, axisMode, &out);
    return out;
}

Imath::V3f poseOnePoint(const Imath::V3d& rest, const PoseMatrix& pose, std::uint32_t axisMode) {
    Imath::V3f out;
    qrv::posePoints(&rest, 1, pose, axisMode, &out);
    return out;
}

// Points whose posed values need every float64 rounding step to come out right:
// thirds and tenths, a large and a tiny magnitude, negative zero.
const std::vector<Imath::V3d> kRestPoints = {{1.0, 2.0, 3.0},         {0.0, 0.0, 0.0},
                                             {-0.0, 0.1, -1.0 / 3.0}, {123456.789, -0.7, 2.0 / 3.0},
                                             {1e-7, -2.5e6, 0.3},     {-17.125, 4.0e9, -1e-300}};

// The set holds axis-aligned vectors, which put zeros of both signs into the results, and vectors
// whose float components are only roughly unit length, so that the division by the length really
// changes bits.
const std::vector<Imath::V3f> kRestNormals = {{0.0f, 1.0f, 0.0f},
                                              {1.0f, 0.0f, 0.0f},
                                              {0.0f, 0.0f, -1.0f},
                                              {0.6f, 0.8f, 0.0f},
                                              {0.70710677f, 0.70710677f, 0.0f},
                                              {-0.267261f, 0.534522f, 0.801784f},
                                              {0.1f, 0.2f, 0.3f}};  // not unit length on purpose

PoseMatrix generalPose() {
    // a rotation about z, a shear, a scale and a translation in every used slot
    PoseMatrix pose = rotateZTranslatePose(0.3, 1.5, -2.25, 7.0);
    // A rotation about z keeps z apart from x and y. Slots 2 and 6 feed x and y into the posed z,
    // slots 8 and 9 feed z into the posed x and y, and slot 10 scales z, so a mix-up of rows and
    // columns changes the result.
    pose.getValue()[2] = 0.125;
    pose.getValue()[6] = -0.2;
    pose.getValue()[8] = 0.05;
    pose.getValue()[9] = -0.4;
    pose.getValue()[10] = 1.7;
    return pose;
}

TEST(PoseTransformReference, IsBuiltWithoutContraction) {
    // 0.1 * 3 rounds up, so the separate sum leaves 2^-54; a fused
    // multiply-add would leave 2^-55. Were the test contracted, every
    // expected value below would be suspect.
    volatile double a = 0.1;
    // Volatile operands make the program do the multiplication and addition at run time. With
    // plain constants the compiler could fold the expression, and the check would say nothing
    // about the generated arithmetic.
    volatile double b = 3.0;
    volatile double c = -0.3;
    EXPECT_EQ(a * b + c, 0x1p-54);
    EXPECT_EQ(std::fma(0.1, 3.0, -0.3), 0x1p-55);
}

struct ExportPointCase {
    const char* what;
    double x, y, z;
    std::uint32_t axisMode;
    std::optional<ref::Floats> expected;  // empty: "Non-finite exported point"
};

TEST(ToExportPoint, RoundsTestsAndMapsAxes) {
    // The overflow start is the halfway point between FLT_MAX and 2^128. Its two float64
    // neighbours are the closest values that can round differently, so the three cases together
    // pin the switch to infinity to exactly this input.
    const double justBelowOverflow = std::nextafter(ref::kOverflowStart, 0.0);
    const double justAboveOverflow = std::nextafter(ref::kOverflowStart, kInf);
    // Finiteness is judged on the float64 input, so 1e39 passes although its float32 value is
    // infinite. The ties go to the even neighbour: 1 + 2^-24 lies between 1 and 1 + 2^-23 and
    // gives 1, while 1 + 3 * 2^-24 gives 1 + 2^-22. Among subnormals the step is 2^-149, so 3 *
    // 2^-150 is one and a half steps and rounds to two, 2^-148.
    const ExportPointCase cases[] = {
        {"axes kept", 1, 2, 3, 2, ref::Floats{1, 2, 3}},
        {"y-up mapping", 1, 2, 3, 1, ref::Floats{1, 3, -2}},
        {"y-up of +0 y gives -0", 0, 0, 0, 1, ref::Floats{0.0f, 0.0f, -0.0f}},
        {"y-up of -0 y gives +0", -0.0, -0.0, 5, 1, ref::Floats{-0.0f, 5.0f, 0.0f}},
        {"nearest float", 0.1, -1.0 / 3.0, 1e-3, 2,
         ref::Floats{0x1.99999ap-4f, -0x1.555556p-2f, 0x1.0624dep-10f}},
        {"tie to even, down", 1.0 + 0x1p-24, 0, 0, 2, ref::Floats{1.0f, 0, 0}},
        {"tie to even, up", 1.0 + 0x3p-24, 0, 0, 2, ref::Floats{1.0f + 0x1p-22f, 0, 0}},
        {"tie to even among subnormals", 0x1p-150, 0x3p-150, -0x1p-151, 2,
         ref::Floats{0.0f, 0x1p-148f, -0.0f}},
        {"1e39 is finite in float64, infinite in float32", 1e39, -1e39, 0, 2,
         ref::Floats{kInfF, -kInfF, 0}},
        {"1e39 through the y-up mapping", 0, -1e39, 1e39, 1, ref::Floats{0, kInfF, kInfF}},
        {"DBL_MAX passes", DBL_MAX, -DBL_MAX, 0, 2, ref::Floats{kInfF, -kInfF, 0}},
        {"FLT_MAX stays", FLT_MAX, -static_cast<double>(FLT_MAX), 0, 2,
         ref::Floats{FLT_MAX, -FLT_MAX, 0}},
        {"just below the overflow tie", justBelowOverflow, -justBelowOverflow, 0, 2,
         ref::Floats{FLT_MAX, -FLT_MAX, 0}},
        {"the overflow tie goes to even 2^128", ref::kOverflowStart, -ref::kOverflowStart, 0, 2,
         ref::Floats{kInfF, -kInfF, 0}},
        {"just above the overflow tie", justAboveOverflow, 0x1p128, 0, 2,
         ref::Floats{kInfF, kInfF, 0}},
        {"NaN x", kNaN, 0, 0, 2, std::nullopt},
        {"NaN y", 0, kNaN, 0, 1, std::nullopt},
        {"NaN z", 0, 0, -kNaN, 2, std::nullopt},
        {"+inf x", kInf, 0, 0, 2, std::nullopt},
        {"-inf z", 0, 0, -kInf, 1, std::nullopt},
        {"finite x, y then NaN z", 1, 2, kNaN, 1, std::nullopt},
    };
    for (const ExportPointCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<ref::Floats> actual = exportPoint(c.x, c.y, c.z, c.axisMode);
        // A mismatch ends the whole test here. Past this line both values are present or both are
        // empty, so testing `actual` alone is enough before dereferencing either.
        ASSERT_EQ(actual.has_value(), c.expected.has_value());
        if (actual) {
            EXPECT_TRUE(ref::sameBits(c.expected->data(), actual->data()))
                << "expected " << ref::describe(c.expected->data()) << "\nactual   "
                << ref::describe(actual->data());
            // the literal expectations and the reference must agree, so the
            // reference can be trusted for the tables below
            const auto viaReference = ref::exportVector(c.x, c.y, c.z, c.axisMode);
            EXPECT_TRUE(ref::sameBits(c.expected->data(), viaReference->data()));
        } else {
            // The reference has to refuse the same inputs; otherwise later tables could expect a
            // value where posing throws.
            EXPECT_FALSE(ref::exportVector(c.x, c.y, c.z, c.axisMode).has_value());
        }
    }
}

TEST(Pose, IdentityYieldsRestPointsInBothAxisModes) {
    // The literal results fix the axis mapping independently of the reference, which then covers
    // rounding and zero signs over the whole list of rest points.
    const Imath::V3d rest(1, 2, 3);
    EXPECT_EQ(poseOnePoint(rest, identityPose(), 2), Imath::V3f(1, 2, 3));
    EXPECT_EQ(poseOnePoint(rest, identityPose(), 1), Imath::V3f(1, 3, -2));
    for (const std::uint32_t mode : kAxisModes) {
        expectPosed(kRestPoints, identityPose(), mode, "identity");
    }
}

TEST(Pose, ProductsRoundAndRowsSumFromTheLeft) {
    // 0.1 * 3 rounds up to 0.30000000000000004, so cancelling it against an
    // exact -0.3 leaves 2^-54; a multiply-add fused into either sum would see
    // the exact product and leave 2^-55. The inexact product stands in each
    // slot once, so no contraction escapes. The last two cases change when the
    // sums are grouped otherwise: ((1e16 + 1) + 1) - 1e16 is 0 where summing
    // from the right gives 2, and ((1e16 + 1) - 1e16) + 1 is 1 where pairing
    // (1e16 + 1) + (-1e16 + 1) or adding the translation first gives 0.
    struct Case {
        const char* what;
        Imath::V3d rest;
        std::array<double, 3> rows[4];  // the x, y, z and translation rows
        Imath::V3f expected;            // axisMode 2, the same in every channel
    };
    // At 1e16 neighbouring doubles are 2 apart, so 1e16 + 1 is a tie that rounds back to 1e16. In
    // the fourth case both ones vanish this way and the translation leaves 0. In the fifth the
    // first one vanishes, -1e16 cancels to 0, and the translation added last survives as 1.
    const Case cases[] = {
        {"inexact product first",
         {3, 1, 0},
         {{0.1, 0.1, 0.1}, {-0.3, -0.3, -0.3}, {}, {}},
         {0x1p-54f, 0x1p-54f, 0x1p-54f}},
        {"inexact product second",
         {1, 3, 0},
         {{-0.3, -0.3, -0.3}, {0.1, 0.1, 0.1}, {}, {}},
         {0x1p-54f, 0x1p-54f, 0x1p-54f}},
        {"inexact product third",
         {1, 0, 3},
         {{-0.3, -0.3, -0.3}, {}, {0.1, 0.1, 0.1}, {}},
         {0x1p-54f, 0x1p-54f, 0x1p-54f}},
        {"sums from left to right",
         {1e16, 1, 1},
         {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {-1e16, -1e16, -1e16}},
         {0, 0, 0}},
        {"translation added last",
         {1e16, 1, -1e16},
         {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
         {1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The loops below overwrite the twelve elements that posing uses. The fourth column keeps
        // what the default construction gave it, which has no effect on the result.
        PoseMatrix pose{};
        for (std::size_t row = 0; row < 4; ++row) {
            for (std::size_t column = 0; column < 3; ++column) {
                // Storage is row by row with four elements each, so the translation row lands in
                // slots 12 to 14. A rest point multiplies from the left: posed x is x * m0 + y *
                // m4 + z * m8 + m12.
                pose.getValue()[4 * row + column] = c.rows[row][column];
            }
        }
        const Imath::V3f actual = poseOnePoint(c.rest, pose, 2);
        expectSameBits({c.expected.x, c.expected.y, c.expected.z}, actual, c.what);
        const auto viaReference = ref::posePoint(pose.getValue(), c.rest.x, c.rest.y, c.rest.z, 2);
        // Here the literal is the expected side's counterpart, so a mismatch points at the
        // reference rather than at posePoints.
        expectSameBits(*viaReference, c.expected, "reference agrees");
    }
}

struct PoseCase {
    const char* what;
    PoseMatrix pose;
};

// The list serves points and normals alike. The poses that only translate matter for normals too,
// because those must come out as under the identity.
std::vector<PoseCase> poseCases() {
    PoseMatrix nonUniform = scalePose(2, 1, 1);
    PoseMatrix bigTranslation = translationPose(1e6, -3.5e7, 0.001);
    return {
        {"identity", identityPose()},
        {"translation (10, 20, 30)", translationPose(10, 20, 30)},
        {"uniform scale 2", scalePose(2, 2, 2)},
        {"non-uniform scale m0 = 2", nonUniform},
        {"rotation and translation", rotateZTranslatePose(0.3, 1.5, -2.25, 7.0)},
        {"rotation, shear, scale, translation", generalPose()},
        {"large translation", bigTranslation},
        {"mirror", scalePose(-1, 1, -3)},
    };
}

// Each pose meets every rest point in both axis modes. The points go through as one array, so a
// mistake that depends on the position in the array can show as well.
TEST(Pose, PointsMatchTheReferenceForEveryPose) {
    for (const PoseCase& c : poseCases()) {
        for (const std::uint32_t mode : kAxisModes) {
            expectPosed(kRestPoints, c.pose, mode, c.what);
        }
    }
}

TEST(Pose, NormalsMatchTheReferenceForEveryPose) {
    for (const PoseCase& c : poseCases()) {
        for (const std::uint32_t mode : kAxisModes) {
            expectPosed(kRestNormals, c.pose, mode, c.what);
        }
    }
}

TEST(Pose, FourthColumnIsNeverRead) {
    // Each value exposes a different misuse: 0 and 5 in m15 would change a result that is divided
    // by a fourth coordinate, and a NaN would spread through any sum it enters and cause a throw.
    const double values[] = {0.0, 5.0, kNaN};
    const PoseMatrix base = generalPose();
    for (const double value : values) {
        for (const int slot : {3, 7, 11, 15, -1}) {  // -1: all four at once
            PoseMatrix pose = base;
            for (const int s : {3, 7, 11, 15}) {
                if (slot == -1 || slot == s) {
                    // With slot -1 all four elements receive the value, otherwise just the one
                    // that matches; the rest keep their value from the base pose.
                    pose.getValue()[static_cast<std::size_t>(s)] = value;
                }
            }
            const std::string what =
                (slot == -1 ? std::string("m3, m7, m11 and m15") : "m" + std::to_string(slot)) +
                " = " + std::to_string(value);
            for (const std::uint32_t mode : kAxisModes) {
                // the reference never looks at these slots; compare against the base too
                std::vector<Imath::V3f> withJunk(kRestPoints.size());
                std::vector<Imath::V3f> plain(kRestPoints.size());
                qrv::posePoints(kRestPoints.data(), kRestPoints.size(), pose, mode,
                                withJunk.data());
                qrv::posePoints(kRestPoints.data(), kRestPoints.size(), base, mode, plain.data());
                // This compares two runs of the code under test, so it detects any influence of
                // the fourth column even if the reference had the same mistake. The calls after it
                // compare with the reference too.
                EXPECT_EQ(0, std::memcmp(withJunk.data(), plain.data(),
                                         plain.size() * sizeof(Imath::V3f)))
                    << what;
                expectPosed(kRestPoints, pose, mode, what);
                expectPosed(kRestNormals, pose, mode, what);
            }
        }
    }
}

TEST(Pose, TranslationMovesPointsAndLeavesNormals) {
    const PoseMatrix pose = translationPose(10, 20, 30);
    // The translation is added before the axes are mapped: (1, 2, 3) moves to (11, 22, 33), and
    // the y-up mode then turns that into (11, 33, -22).
    EXPECT_EQ(poseOnePoint({1, 2, 3}, pose, 2), Imath::V3f(11, 22, 33));
    EXPECT_EQ(poseOnePoint({1, 2, 3}, pose, 1), Imath::V3f(11, 33, -22));
    for (const std::uint32_t mode : kAxisModes) {
        std::vector<Imath::V3f> translated(kRestNormals.size());
        std::vector<Imath::V3f> still(kRestNormals.size());
        qrv::poseNormals(kRestNormals.data(), kRestNormals.size(), pose, mode, translated.data());
        qrv::poseNormals(kRestNormals.data(), kRestNormals.size(), identityPose(), mode,
                         still.data());
        // Posed under the identity, the normals must have exactly the same bits. Adding even a
        // zero translation could change the sign of a negative zero, and memcmp would notice.
        EXPECT_EQ(0,
                  std::memcmp(translated.data(), still.data(), still.size() * sizeof(Imath::V3f)))
            << modeText(mode);
    }
    // an infinite translation does not reach the normals either
    const Imath::V3f normal = poseOneNormal({0, 1, 0}, translationPose(kInf, kNaN, -kInf), 1);
    // Had an infinite or NaN translation entered the sums, the call would have thrown before
    // reaching this line.
    EXPECT_EQ(normal, Imath::V3f(0, 0, -1));
}

TEST(Pose, KeepUnitLengthUnderScale) {
    EXPECT_EQ(poseOnePoint({1, 2, 3}, scalePose(2, 2, 2), 2), Imath::V3f(2, 4, 6));
    EXPECT_EQ(poseOneNormal({0, 1, 0}, scalePose(2, 2, 2), 2), Imath::V3f(0, 1, 0));
    EXPECT_EQ(poseOneNormal({0, 1, 0}, identityPose(), 1), Imath::V3f(0, 0, -1));

    // the linear block itself, not its inverse transpose: (1, 1, 0) / sqrt 2
    // scaled by 2 in x points along (2, 1, 0)
    const float c = static_cast<float>(1.0 / std::sqrt(2.0));
    const Imath::V3f n = poseOneNormal({c, c, 0}, scalePose(2, 1, 1), 2);
    // The scaled vector is (2c, c, 0), and dividing by its length gives 2 / sqrt 5 and 1 / sqrt 5.
    // An inverse transpose would halve x instead and swap the two numbers, so these checks tell
    // the two rules apart.
    EXPECT_NEAR(n.x, 0.8944272, 1e-7);
    EXPECT_NEAR(n.y, 0.4472136, 1e-7);
    EXPECT_EQ(n.z, 0.0f);
    expectSameBits(*ref::poseNormal(scalePose(2, 1, 1).getValue(), c, c, 0, 2), n,
                   "non-uniform scale");
}

TEST(Pose, ZeroTinyAndHugeNormals) {
    struct Case {
        const char* what;
        Imath::V3f normal;
        std::uint32_t axisMode;
        ref::Floats expected;
    };
    // Rounding from the double gives the float nearest to 1e-25, the same value as the literal
    // 1e-25f that goes in as the normal.
    const float tiny = static_cast<float>(1e-25);
    // The squared length is formed in float32, and that decides the outcome. 1e-20 squares to
    // 1e-40, which is subnormal but not zero, so the normal is still brought to unit length. 1e-25
    // squares to 1e-50, below the smallest float, so the length counts as zero and the vector is
    // left as it was. 1e20 squares to 1e40, above FLT_MAX.
    const Case cases[] = {
        {"zero normal stays zero", {0, 0, 0}, 2, {0.0f, 0.0f, 0.0f}},
        {"zero normal, y-up: last component -0", {0, 0, 0}, 1, {0.0f, 0.0f, -0.0f}},
        {"1e-20 goes through the tiny length", {1e-20f, 0, 0}, 2, {1.0f, 0.0f, 0.0f}},
        {"1e-20 along y, y-up", {0, 1e-20f, 0}, 1, {0.0f, 0.0f, -1.0f}},
        {"1e-25 squares to 0 and stays", {1e-25f, 0, 0}, 2, {tiny, 0.0f, 0.0f}},
        {"1e-25, y-up", {1e-25f, 0, 0}, 1, {tiny, 0.0f, -0.0f}},
        {"tiny 3-4-0",
         {3e-20f, 4e-20f, 0},
         2,
         *ref::poseNormal(identityPose().getValue(), 3e-20f, 4e-20f, 0, 2)},
        // the squared length overflows float32: the length is infinite and the
        // quotients vanish
        {"1e20 squares to infinity", {1e20f, 0, 0}, 2, {0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The identity pose leaves the components unchanged in value, so what the table tests is
        // the normalisation and the axis mapping alone.
        const Imath::V3f actual = poseOneNormal(c.normal, identityPose(), c.axisMode);
        expectSameBits(c.expected, actual, c.what);
        expectSameBits(*ref::poseNormal(identityPose().getValue(), c.normal.x, c.normal.y,
                                        c.normal.z, c.axisMode),
                       {c.expected[0], c.expected[1], c.expected[2]}, "reference agrees");
    }
    // The y-up mode negates y, and negating +0 gives -0 in the last component. The sign is asked
    // for directly because == cannot see it.
    const Imath::V3f zeroYUp = poseOneNormal({0, 0, 0}, identityPose(), 1);
    EXPECT_TRUE(std::signbit(zeroYUp.z));
    EXPECT_FALSE(std::signbit(zeroYUp.x) || std::signbit(zeroYUp.y));
    // The table takes its expectation for this vector from the reference itself. These literals
    // check it independently: the length is 5e-20, so the result is 0.6 and 0.8.
    const Imath::V3f tinyTriple = poseOneNormal({3e-20f, 4e-20f, 0}, identityPose(), 2);
    EXPECT_NEAR(tinyTriple.x, 0.6, 1e-6);
    EXPECT_NEAR(tinyTriple.y, 0.8, 1e-6);
}

TEST(Pose, OverflowingValuesAreStoredAsInfinity) {
    for (const std::uint32_t mode : kAxisModes) {
        // The values lie on both sides of the float32 limit and in different components, so under
        // the y-up mode an infinity also has to move to another slot or change its sign.
        const std::vector<Imath::V3d> rest = {
            {1e39, 0, 0},
            {0, -1e39, 0},
            {std::nextafter(ref::kOverflowStart, 0.0), 0, ref::kOverflowStart},
            {1e20, 0, 0}};
        expectPosed(rest, scalePose(1, 1, 1), mode, "around the float32 overflow");
        // 1e20 becomes 1e30 and still fits in a float, while 1e39 becomes 1e49, which is finite
        // only in float64. Neither may throw.
        expectPosed(rest, scalePose(1e10, 1, 1), mode, "scaled past float32, within float64");
    }
    EXPECT_EQ(poseOnePoint({1e39, 0, 0}, identityPose(), 2), Imath::V3f(kInfF, 0, 0));
    // The rest z goes to the second component in y-up mode, so the infinity must appear there.
    // Vector equality ignores the sign of the zero in the last component.
    EXPECT_EQ(poseOnePoint({0, 0, 0}, translationPose(0, 0, 1e39), 1), Imath::V3f(0, kInfF, -0.0f));
}

TEST(Pose, NonFiniteResultsThrow) {
    // The stage decides which function is called. Each case fills in both a point and a normal,
    // but only the one for its stage is used.
    enum class Stage { Points, Normals };
    struct Case {
        const char* what;
        Stage stage;
        Imath::V3d rest;
        Imath::V3f normal;
        PoseMatrix pose;
    };
    PoseMatrix nanScale = identityPose();
    // Slot 5 is the y row of the y column. Zero times NaN is still NaN, so even an item with y = 0
    // must fail; the code may not skip a product because one factor is zero.
    nanScale.getValue()[5] = kNaN;
    const float nanF = std::numeric_limits<float>::quiet_NaN();
    // The overflow cases start from finite input: 1e300 * 1e10 exceeds DBL_MAX in the product, and
    // DBL_MAX + DBL_MAX exceeds it in the sum. Unlike a value that is merely too large for
    // float32, these are infinite in float64 before the conversion and must throw.
    const Case cases[] = {
        {"NaN rest x", Stage::Points, {kNaN, 0, 0}, {0, 0, 1}, identityPose()},
        {"NaN rest z", Stage::Points, {0, 0, kNaN}, {0, 0, 1}, identityPose()},
        {"+inf rest y", Stage::Points, {0, kInf, 0}, {0, 0, 1}, identityPose()},
        {"+inf translation x", Stage::Points, {1, 2, 3}, {0, 0, 1}, translationPose(kInf, 0, 0)},
        {"-inf translation z", Stage::Points, {1, 2, 3}, {0, 0, 1}, translationPose(0, 0, -kInf)},
        {"product overflows float64",
         Stage::Points,
         {1e300, 0, 0},
         {0, 0, 1},
         scalePose(1e10, 1, 1)},
        {"sum overflows float64",
         Stage::Points,
         {DBL_MAX, 0, 0},
         {0, 0, 1},
         translationPose(DBL_MAX, 0, 0)},
        {"NaN in the linear block times zero", Stage::Points, {1, 0, 1}, {0, 0, 1}, nanScale},
        {"NaN normal x", Stage::Normals, {1, 2, 3}, {nanF, 0, 1}, identityPose()},
        {"infinite normal z", Stage::Normals, {1, 2, 3}, {0, 0, kInfF}, identityPose()},
        {"normal times NaN block", Stage::Normals, {1, 2, 3}, {1, 0, 0}, nanScale},
    };
    for (const Case& c : cases) {
        for (const std::uint32_t mode : kAxisModes) {
            SCOPED_TRACE(std::string(c.what) + ", " + modeText(mode));
            // Only the exception is checked. The contents of this slot after a throw are left open
            // on purpose, so callers should not rely on them.
            Imath::V3f out;
            if (c.stage == Stage::Points) {
                try {
                    qrv::posePoints(&c.rest, 1, c.pose, mode, &out);
                    ADD_FAILURE() << "posePoints did not throw";
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "Non-finite exported point");
                }
            } else {
                try {
                    qrv::poseNormals(&c.normal, 1, c.pose, mode, &out);
                    ADD_FAILURE() << "poseNormals did not throw";
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "Non-finite exported point");
                }
            }
        }
    }
}

// A fixed pseudo-random sequence, so that a failure reproduces.
class Sequence {
public:
    explicit Sequence(std::uint64_t seed) : state_(seed) {}
    // The multiplication and addition wrap modulo 2^64, which is well defined for unsigned
    // integers. The low bits of such a generator repeat after short periods, so eleven are
    // dropped, leaving 53 bits, as many as a double can hold exactly.
    std::uint64_t next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return state_ >> 11;
    }
    // a random mantissa and sign, a binary exponent from minExponent to maxExponent
    double value(int minExponent, int maxExponent) {
        // The scaled draw lies below 1, which puts the mantissa between 1 and 2.
        const double mantissa = 1.0 + static_cast<double>(next()) * 0x1p-53;
        // The range includes both ends, hence the + 1: for -3 to 0 the span is 4 and the
        // remainders 0 to 3 give the exponents -3 to 0. The maximum must not be below the minimum,
        // or the span would no longer be a positive count.
        const auto span = static_cast<std::uint64_t>(maxExponent - minExponent + 1);
        const int exponent = minExponent + static_cast<int>(next() % span);
        return (next() & 1 ? -1.0 : 1.0) * std::ldexp(mantissa, exponent);
    }

private:
    std::uint64_t state_;
};

// The count is also the seed, so a given length yields the same points on each call, and different
// lengths do not simply share a common beginning.
std::vector<Imath::V3d> longRestPoints(std::size_t count) {
    Sequence random(count);
    std::vector<Imath::V3d> points;
    for (std::size_t i = 0; i < count; ++i) {
        Imath::V3d p(random.value(-20, 20), random.value(-20, 20), random.value(-20, 20));
        // Items 3, 10, 17 and so on get a zero y, positive at odd positions and negative at even
        // ones. An odd step makes these items drift through the lanes when blocks have a
        // power-of-two width.
        if (i % 7 == 3) {
            p.y = i % 2 ? 0.0 : -0.0;
        }
        if (i % 11 == 5) {
            p.x = 1e39;  // infinite once stored
        }
        points.push_back(p);
    }
    return points;
}

// Unit-ish normals with zero ones, ones whose squared length overflows and,
// when asked, one tiny one that needs Imath's careful length.
std::vector<Imath::V3f> longRestNormals(std::size_t count, bool withTiny) {
    // The offset keeps the normals from following the same random sequence as the points of equal
    // length.
    Sequence random(count + 1000);
    std::vector<Imath::V3f> normals;
    for (std::size_t i = 0; i < count; ++i) {
        Imath::V3f n(static_cast<float>(random.value(-3, 0)),
                     static_cast<float>(random.value(-3, 0)),
                     static_cast<float>(random.value(-3, 0)));
        // Items 2, 7, 12 and so on become zero normals. Even positions carry a negative zero in y,
        // odd ones a positive zero.
        if (i % 5 == 2) {
            n = Imath::V3f(0, i % 2 ? 0.0f : -0.0f, 0);
        }
        // This comes after the zero normals and wins where both conditions hold, first at item 32.
        // The square of 1e20 overflows float32, so its length is infinite.
        if (i % 13 == 6) {
            n = Imath::V3f(1e20f, 1, 0);
        }
        normals.push_back(n);
    }
    if (withTiny) {
        // The middle element is replaced last, whatever it was before. The count must be at least
        // 1 for the index to exist; with a count of 1 it is element 0. The squared length is about
        // 5e-40, small but not zero.
        normals[count / 2] = Imath::V3f(1e-20f, -2e-20f, 0);
    }
    return normals;
}

// around each block size (32 points, 64 normals) and its multiples, where the
// last block overlaps the one before by one vector or by all but one
const std::size_t kLongCounts[] = {1,  2,  3,  4,  5,  7,  8,   9,   15,  16,  17,  31,
                                   32, 33, 63, 64, 65, 95, 100, 127, 128, 129, 1001};

TEST(Pose, ArraysOfEveryLengthMatchTheReference) {
    // the vector passes run whole blocks, the last one overlapping the one
    // before, or one padded block; every length from one lane upwards must
    // give the same bits as the definition
    const PoseMatrix poses[] = {generalPose(), scalePose(1e30, -1, 1e-30)};
    // The scale of 1e30 turns the stored 1e39 of a point into 1e69, still finite in float64, so
    // these arrays must be posed without a throw. The factor 1e-30 on z goes to the other extreme.
    for (const std::size_t count : kLongCounts) {
        for (const PoseMatrix& pose : poses) {
            for (const std::uint32_t mode : kAxisModes) {
                const std::string what = std::to_string(count) + " items";
                expectPosed(longRestPoints(count), pose, mode, what);
                expectPosed(longRestNormals(count, false), pose, mode, what);
                expectPosed(longRestNormals(count, true), pose, mode, what + ", one tiny");
            }
        }
    }
}

// No vectors: nothing is read (the arrays end where they begin) or written,
// and the bounds are the empty box.
TEST(Pose, NoVectorsReadNothing) {
    const std::vector<Imath::V3d> points(1, Imath::V3d(1, 2, 3));
    const std::vector<Imath::V3f> normals(1, Imath::V3f(0, 0, 1));
    std::vector<Imath::V3f> out(1, Imath::V3f(7, 7, 7));
    for (const std::uint32_t mode : kAxisModes) {
        const Imath::Box3d bounds =
            qrv::posePoints(points.data() + 1, 0, generalPose(), mode, out.data() + 1);
        EXPECT_TRUE(bounds.isEmpty());
        qrv::poseNormals(normals.data() + 1, 0, generalPose(), mode, out.data() + 1);
        EXPECT_EQ(out[0], Imath::V3f(7, 7, 7));
    }
}

TEST(Pose, NonFiniteAnywhereInAnArrayThrows) {
    // These lengths give a lone item, a partly filled block, a full block of eight, and whole
    // blocks followed by one more item. The inner loop puts the bad value at every position in
    // turn.
    for (const std::size_t count :
         {std::size_t{1}, std::size_t{5}, std::size_t{8}, std::size_t{17}, std::size_t{33}}) {
        for (std::size_t index = 0; index < count; ++index) {
            const std::uint32_t mode = kAxisModes[index % 2];
            const std::string what =
                "item " + std::to_string(index) + " of " + std::to_string(count);
            std::vector<Imath::V3d> points = longRestPoints(count);
            // The bad component moves along with the index: item 0 gets -inf in x, item 1 NaN in
            // y, item 2 -inf in z, then the pattern starts again with the signs of the parity
            // reversed.
            points[index][static_cast<int>(index % 3)] = index % 2 ? kNaN : -kInf;
            std::vector<Imath::V3f> out(count);
            try {
                qrv::posePoints(points.data(), count, generalPose(), mode, out.data());
                ADD_FAILURE() << what << ": points did not throw";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Non-finite exported point") << what;
            }
            // Every fourth round includes a tiny normal, so a NaN must also be noticed in an array
            // that needs the careful length. The NaN is written afterwards, so the tiny normal
            // cannot overwrite it.
            std::vector<Imath::V3f> normals = longRestNormals(count, index % 4 == 0);
            normals[index][static_cast<int>((index + 1) % 3)] =
                std::numeric_limits<float>::quiet_NaN();
            try {
                qrv::poseNormals(normals.data(), count, generalPose(), mode, out.data());
                ADD_FAILURE() << what << ": normals did not throw";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Non-finite exported point") << what;
            }
        }
    }
}

// The box that the archive library derives from a sample's points: Imath's
// Box3d grown point by point, in vertex order, from the empty box.
Imath::Box3d libraryBounds(const std::vector<Imath::V3f>& points) {
    // A default box is empty, with its minimum above its maximum, so the first point sets both
    // ends. No points leave it empty.
    Imath::Box3d box;
    for (const Imath::V3f& p : points) {
        // Widening float to double is exact. Growing compares with < and >, for which the two
        // zeros are equal, so a later zero never replaces an earlier one and the first sign in
        // vertex order stays.
        box.extendBy(Imath::V3d(p.x, p.y, p.z));
    }
    return box;
}

std::string describeBox(const Imath::Box3d& box) {
    std::string text;
    for (const double v : {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z}) {
        // The text has six decimals, so two boxes can print alike and still differ in their bits.
        // Minimum comes first, then maximum, each as x, y, z.
        text += (text.empty() ? "" : " ") + std::to_string(v) + (std::signbit(v) ? "(-)" : "(+)");
    }
    return text;
}

// Poses `rest` and compares the bounds returned with the library's box of the
// posed points, bit for bit: a zero's sign counts.
void expectLibraryBounds(const std::vector<Imath::V3d>& rest, const PoseMatrix& pose,
                         std::uint32_t axisMode, const std::string& what) {
    std::vector<Imath::V3f> out(rest.size());
    const Imath::Box3d bounds =
        qrv::posePoints(rest.data(), rest.size(), pose, axisMode, out.data());
    // The expected box comes from the points that the same call wrote. This checks only that the
    // bounds agree with the output; whether the points themselves are right is left to
    // expectPosed.
    const Imath::Box3d expected = libraryBounds(out);
    EXPECT_EQ(std::memcmp(&bounds, &expected, sizeof bounds), 0)
        << what << ", " << modeText(axisMode) << "\n  expected " << describeBox(expected)
        << "\n  actual   " << describeBox(bounds);
}

// A pose whose off-diagonal elements and translation are -0.0: every posed
// coordinate keeps the sign of its rest coordinate's zero.
PoseMatrix negativeZeroPose() {
    // Adding +0.0 to -0.0 gives +0.0, so a single positive zero term would wipe out a negative
    // zero. For the rest point (-0.0, 1, 1) each term of the posed x is -0.0 here, and the sum
    // stays -0.0.
    return PoseMatrix(1, -0.0, -0.0, 0, -0.0, 1, -0.0, 0, -0.0, -0.0, 1, 0, -0.0, -0.0, -0.0, 1);
}

TEST(Pose, BoundsAreTheLibrarysBoxWithTheFirstZerosSign) {
    const double z = 0.0;
    const double n = -0.0;
    const struct {
        const char* what;
        std::vector<Imath::V3d> rest;
    } cases[] = {
        {"+0 first at the low end", {{z, 1, 1}, {n, 2, 2}, {3, 3, 3}}},
        {"-0 first at the low end", {{n, 1, 1}, {z, 2, 2}, {3, 3, 3}}},
        {"-0 first at the high end", {{-3, -1, -1}, {n, -2, -2}, {z, -3, -3}}},
        {"a flat component, signs mixed", {{1, n, 5}, {2, z, 6}, {3, n, 7}, {4, z, 8}}},
        {"a flat component, +0 first", {{1, z, 5}, {2, n, 6}}},
        // the vector pass keeps the lowest value of each lane; the first zero
        // in vertex order may sit in a later lane than a zero after it
        {"first zeros in the last lane of a block, others after them",
         [] {
             // The other points have x = 4, y = -5 and z = 6, so the zeros are the lowest x and z
             // and the highest y. Index 63 ends a block of 8, 16, 32 or 64 items and index 64
             // begins the next with opposite signs; index 130 repeats them further on.
             std::vector<Imath::V3d> points(200, Imath::V3d(4, -5, 6));
             points[63] = Imath::V3d(-0.0, 0.0, -0.0);
             points[64] = Imath::V3d(0.0, -0.0, 0.0);
             points[130] = Imath::V3d(0.0, -0.0, 0.0);
             return points;
         }()},
        {"every x infinite in float32", {{1e39, 1, 1}, {2e39, 2, 2}}},
        {"every y negative infinity", {{1, -1e39, 1}, {2, -2e39, 2}}},
        {"infinities of both signs", {{1e39, -1e39, 1}, {-1e39, 1e39, 2}}},
        {"one point", {{n, z, n}}},
    };
    for (const auto& c : cases) {
        for (const std::uint32_t mode : kAxisModes) {
            // The three poses treat zeros differently: the first can carry a negative zero
            // through, the identity is the plain case, and the general pose shears and translates,
            // so extremes come from sums of several terms.
            expectLibraryBounds(c.rest, negativeZeroPose(), mode, c.what);
            expectLibraryBounds(c.rest, identityPose(), mode, c.what);
            expectLibraryBounds(c.rest, generalPose(), mode, c.what);
        }
    }
}

TEST(Pose, BoundsMatchTheLibraryForEveryLengthAndMixOfZeros) {
    // coordinates drawn from a few values, the two zeros among them, so that
    // extremes repeat and zeros of both signs meet at them in every lane of a
    // block and across blocks
    const std::vector<double> valueSets[] = {
        {0.0, -0.0}, {0.0, -0.0, 1.0}, {0.0, -0.0, -1.0}, {0.0, -0.0, 1.0, -1.0, 0.5}};
    // One sequence runs through all lengths and rounds, so adding a length or a round changes the
    // data of those after it.
    Sequence random(7);
    for (const std::size_t count : kLongCounts) {
        // Eight rounds use each of the four value sets twice with fresh draws. The sets decide
        // where zeros can be extremes: at both ends, at the low end beside 1, at the high end
        // beside -1, or at neither once both 1 and -1 have been drawn.
        for (std::size_t round = 0; round < 2 * std::size(valueSets); ++round) {
            const std::vector<double>& values = valueSets[round % std::size(valueSets)];
            std::vector<Imath::V3d> rest;
            for (std::size_t i = 0; i < count; ++i) {
                const auto pick = [&] { return values[random.next() % values.size()]; };
                rest.emplace_back(pick(), pick(), pick());
            }
            for (const std::uint32_t mode : kAxisModes) {
                const std::string what =
                    std::to_string(count) + " points, round " + std::to_string(round);
                expectLibraryBounds(rest, negativeZeroPose(), mode, what);
                // The translation treats the components differently: x moves off zero altogether,
                // adding -0.0 leaves the sign of a zero y alone, and adding +0.0 makes a negative
                // zero in z positive.
                expectLibraryBounds(rest, translationPose(1, -0.0, 0.0), mode, what);
            }
        }
        for (const std::uint32_t mode : kAxisModes) {
            expectLibraryBounds(longRestPoints(count), generalPose(), mode, "random points");
        }
    }
}

// What a pose changes against the previous one decides what the export hands
// over again: bit for bit, in the twelve elements that posing uses.
TEST(PoseChangeTest, ComparesTheUsedElementsBitForBit) {
    const PoseMatrix base = rotateZTranslatePose(0.4, 1, 2, 3);
    const auto with = [&](int row, int column, double value) {
        PoseMatrix changed = base;
        changed[row][column] = value;
        return changed;
    };
    PoseMatrix zeroTranslation = base;
    zeroTranslation[3][0] = 0.0;
    const struct {
        const char* what;
        PoseMatrix next;
        PoseChange expected;
    } cases[] = {
        {"the same matrix", base, PoseChange::kNone},
        {"the fourth column only", with(0, 3, 7.0), PoseChange::kNone},
        {"m15 only", with(3, 3, std::nan("")), PoseChange::kNone},
        {"the translation", with(3, 2, 3.5), PoseChange::kPoints},
        {"a zero of the other sign in the translation", with(3, 0, -0.0), PoseChange::kPoints},
        {"the linear block", with(1, 1, 0.5), PoseChange::kPointsAndNormals},
        {"the last element of the linear block", with(2, 2, 2.0), PoseChange::kPointsAndNormals},
        {"linear block and translation", with(0, 0, 2.0) * translationPose(1, 0, 0),
         PoseChange::kPointsAndNormals},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qrv::poseChange(base, c.next), c.expected) << c.what;
        EXPECT_EQ(qrv::sampleChange(&base, c.next), c.expected) << c.what;
        // a mesh's first sample carries everything, whatever its pose
        EXPECT_EQ(qrv::sampleChange(nullptr, c.next), PoseChange::kPointsAndNormals) << c.what;
    }
    // zeros of both signs are told apart where they may pose differently
    EXPECT_EQ(qrv::poseChange(zeroTranslation, with(3, 0, -0.0)), PoseChange::kPoints);
    EXPECT_EQ(qrv::poseChange(with(0, 1, 0.0), with(0, 1, -0.0)), PoseChange::kPointsAndNormals);
}

}  // namespace
