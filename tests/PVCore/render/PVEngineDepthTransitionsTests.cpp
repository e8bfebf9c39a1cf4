// The transitions in depth drawn for real on the transition rig: each class against colours worked
// out from its geometry (each piece's model-view inverted along the camera ray through the probe,
// perspective 4000 / (4000 - z), back faces culled where the class culls, premultiplied over in
// drawing order), a few anchor colours read straight off the pictures, the values each class takes
// at creation, and bad parameters drawn without a GL error.
#include <PVCore/model/PVTransitionType.h>
#include <PVCore/render/PVEngineBlindsTransition.h>
#include <PVCore/render/PVEngineCubeTransition.h>
#include <PVCore/render/PVEngineFlipTransition.h>
#include <PVCore/render/PVEngineShuffleTransition.h>
#include <PVCore/render/PVEngineThumbThroughTransition.h>
#include <PVCore/render/PVEngineToppleTransition.h>

#include "TransitionTestFixture.h"

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

using namespace pvtest;

namespace {

// Draws each transition in depth and compares probe pixels with colours computed here by a small
// ray caster. A builder per class turns the fraction into a list of pieces, each a quad with its
// own model-view and colour. seen() finds where the camera ray crosses a piece, and composed()
// lays the results over one another in list order, so a builder must return its pieces in the
// order the class draws them. Other tests read the values set at creation and feed in NaN,
// infinite and huge parameters. The clamp here turns NaN into 0, because a comparison with NaN is
// false.
double held(double x) { return x > 0 ? (x < 1 ? x : 1.0) : 0.0; }

// An affine map of stage space built as GL builds the model-view: each step multiplies on the right.
struct Affine {
    // Three rows of a 4x4 matrix; the fourth is taken as 0 0 0 1, and column 3 holds the
    // translation.
    std::array<std::array<double, 4>, 3> m{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};

    // Because steps multiply on the right, the step added last acts first on a point. Read a chain
    // such as translate, rotate, translate from its end when working out where a point goes.
    Affine& times(const std::array<std::array<double, 4>, 3>& r) {
        // The product is gathered apart from m, since every entry of the old m in a row is still
        // needed while that row is computed.
        std::array<std::array<double, 4>, 3> out{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j) {
                // Only the last column picks up the old translation, as the implied bottom row of
                // r has its 1 there.
                double sum = j == 3 ? m[i][3] : 0;
                for (int k = 0; k < 3; ++k) sum += m[i][k] * r[k][j];
                out[i][j] = sum;
            }
        m = out;
        return *this;
    }
    Affine& translate(double x, double y, double z) { return times({{{1, 0, 0, x}, {0, 1, 0, y}, {0, 0, 1, z}}}); }
    Affine& scale(double x, double y, double z) { return times({{{x, 0, 0, 0}, {0, y, 0, 0}, {0, 0, z, 0}}}); }
    Affine& rotate(double degrees, double x, double y, double z) {
        // The axis may have any length but not zero, which would divide by zero and fill the
        // matrix with NaN.
        double length = std::sqrt(x * x + y * y + z * z);
        x /= length, y /= length, z /= length;
        double c = std::cos(degrees * M_PI / 180), s = std::sin(degrees * M_PI / 180), k = 1 - c;
        // A positive angle about x carries +y towards +z, that is towards the camera: at 90
        // degrees the point (0, 1, 0) lands on (0, 0, 1). The signs of the directions in the
        // builders below rest on this.
        return times({{{x * x * k + c, x * y * k - z * s, x * z * k + y * s, 0},
                       {y * x * k + z * s, y * y * k + c, y * z * k - x * s, 0},
                       {x * z * k - y * s, y * z * k + x * s, z * z * k + c, 0}}});
    }
    // Points of a piece have z = 0, so the third column is left out.
    std::array<double, 3> apply(double x, double y) const {
        return {m[0][0] * x + m[0][1] * y + m[0][3], m[1][0] * x + m[1][1] * y + m[1][3],
                m[2][0] * x + m[2][1] * y + m[2][3]};
    }
};

// One textured quad as a class draws it: a rectangle of the proxy's own stage points under a
// model-view, its picture modulated by a colour.
struct Piece {
    Affine modelView;
    Color (*picture)(double, double);
    // Bounds in the piece's own coordinates, before the model-view. A strip is cut out by
    // narrowing them, which leaves its part of the picture where it was on the whole slide.
    double x0, y0, x1, y1;
    // May exceed 1; it is held to 0..1 when the piece is sampled, not when it is built.
    Color color;
    bool culled = false;  // drawn with back faces culled
};

// The full slide, centred on the origin. Builders of strips start from it and then narrow one pair
// of bounds.
Piece whole(Affine modelView, Color (*picture)(double, double), Color color, bool culled = false) {
    return {modelView, picture, -kW / 2, -kH / 2, kW / 2, kH / 2, color, culled};
}

// Where the camera ray through screen point (x, y) meets the piece, and its colour there.
std::optional<Color> seen(const Piece& piece, double x, double y) {
    // The images of the origin and of the two unit points give the plane of the piece. Once o is
    // subtracted, ex and ey are its edge directions, so u and v are directly the piece's own
    // coordinates.
    auto o = piece.modelView.apply(0, 0), ex = piece.modelView.apply(1, 0), ey = piece.modelView.apply(0, 1);
    for (int k = 0; k < 3; ++k) ex[k] -= o[k], ey[k] -= o[k];
    // o + u ex + v ey = C + t (P - C), camera C = (0, 0, 4000), P = (x, y, 0) on the stage plane.
    const std::array<double, 3> ray{x, y, -4000}, rhs{-o[0], -o[1], 4000 - o[2]};
    auto det = [](const std::array<double, 3>& a, const std::array<double, 3>& b, const std::array<double, 3>& c) {
        return a[0] * (b[1] * c[2] - b[2] * c[1]) - b[0] * (a[1] * c[2] - a[2] * c[1]) +
               c[0] * (a[1] * b[2] - a[2] * b[1]);
    };
    // Moving the ray to the left side gives u ex + v ey + t (C - P) = C - o, three equations
    // solved by Cramer's rule. For an untransformed piece d is 4000, u = x, v = y and t = 1, the
    // stage plane itself.
    std::array<double, 3> minusRay{-ray[0], -ray[1], -ray[2]};
    double d = det(ex, ey, minusRay);
    // The ray runs parallel to the plane of the piece, so there is no crossing and the divisions
    // below would have no usable result.
    if (std::fabs(d) < 1e-9) return std::nullopt;  // edge-on
    double u = det(rhs, ey, minusRay) / d, v = det(ex, rhs, minusRay) / d, t = det(ex, ey, rhs) / d;
    if (!(t > 0)) return std::nullopt;  // behind the camera
    if (piece.culled) {
        // Counter-clockwise is the front: the face's normal ex x ey must point at the camera.
        std::array<double, 3> n{ex[1] * ey[2] - ex[2] * ey[1], ex[2] * ey[0] - ex[0] * ey[2],
                                ex[0] * ey[1] - ex[1] * ey[0]};
        auto p = piece.modelView.apply(u, v);
        // The vector from the hit point to the camera is used rather than the z of the normal
        // alone, because under perspective a face off the axis can turn away from the camera
        // before or after its normal crosses z = 0.
        if (n[0] * -p[0] + n[1] * -p[1] + n[2] * (4000 - p[2]) <= 0) return std::nullopt;
    }
    // Edges count as inside, so two neighbouring strips both claim their common line. Probes must
    // keep clear of such lines to have one expected colour.
    if (u < piece.x0 || u > piece.x1 || v < piece.y0 || v > piece.y1) return std::nullopt;
    Color texel = piece.picture(u, v), out;
    // The colour is held before it multiplies the texel. A card colour of 2.83 therefore draws the
    // picture at full brightness rather than brightening it.
    for (size_t k = 0; k < 4; ++k) out[k] = texel[k] * held(piece.color[k]);
    return out;
}

// The pieces over the stage colour in drawing order.
Color composed(const std::vector<Piece>& pieces, double x, double y) {
    Color c = S;
    for (const Piece& piece : pieces) c = overOrBelow(seen(piece, x, y), c);
    return c;
}

// The alpha is not multiplied in here; callers that fade must pass a brightness already scaled by
// it.
Color gray(double c, double a = 1) { return {c, c, c, a}; }

// ---- The classes' geometry, from their descriptions ----

// Quarter A (angle 0) turns about x negatively; B (angle 90) about y positively.
std::vector<Piece> flipPieces(double f, long n, bool rows, bool reversed) {
    double d = (rows ? 180 : -180) * (reversed ? -1 : 1);
    // A single strip takes the whole duration; the test on n also avoids dividing by n - 1 = 0.
    double offset = n >= 2 ? 0.25 / double(n - 1) : 0, length = n >= 2 ? 0.75 : 1;
    std::vector<Piece> pieces;
    for (long i = 0; i < n; ++i) {
        double s = held((held(f) - offset * double(i)) / length);
        bool front = s <= 0.5;
        // k rises to 1 at the half turn and falls again, so a strip is darkest, at 0.15, when it
        // is edge-on and the pictures change over.
        double k = front ? 4 * s * s : 4 * (1 - s) * (1 - s), c = (1 - k) * 0.85 + 0.15;
        Affine m;
        // The front goes from 0 to d / 2. The back adds another half turn, going from 1.5 d to 2
        // d, so that it continues the same motion and ends upright instead of mirrored.
        m.rotate(front ? d * s : d * (1 + s), rows ? 0 : 1, rows ? 1 : 0, 0);
        Piece piece = whole(m, front ? &A : &B, gray(c));
        // All strips turn about an axis through the middle of the stage. Rows are numbered from
        // the top down, columns from left to right.
        if (rows) {
            piece.y1 = kH / 2 - kH / double(n) * double(i);
            piece.y0 = piece.y1 - kH / double(n);
        } else {
            piece.x0 = -kW / 2 + kW / double(n) * double(i);
            piece.x1 = piece.x0 + kW / double(n);
        }
        pieces.push_back(piece);
    }
    return pieces;
}

// Face 0 turns from 0 to -90 degrees while face 1 follows a quarter turn behind, from 90 to 0;
// reversed, the signs change. Both share one axis lying half a height behind the stage.
std::vector<Piece> cubePieces(double f, bool reversed) {
    const double s = held(E(f)), d = -90, T = kH / 2;
    std::vector<Piece> pieces;
    for (int p : {0, 1}) {
        double angle = !reversed ? (p == 0 ? s * d : s * d - d) : (p == 0 ? -s * d : d - s * d);
        Affine m;
        // Read from the end: the face moves out to the front of the cube, turns about the centre,
        // then goes back so that a face at rest lies on the stage plane. The first translation
        // draws the cube back while it turns. At s = 0.5 an edge would stand 0.414 T in front of
        // the stage, and the 0.5 T of retreat keeps it behind.
        m.translate(0, 0, -2 * s * (1 - s) * T).translate(0, 0, -T).rotate(angle, 1, 0, 0).translate(0, 0, T);
        // The two faces dim in opposite ways, between 1 and 0.1. At s = 0.5 both have k = 0.25 and
        // brightness 0.775.
        double k = p == 0 ? s * s : (1 - s) * (1 - s), c = (1 - k) * 0.9 + 0.1;
        // At s = 0 face 1 is the underside of the cube, facing down and so culled.
        pieces.push_back(whole(m, p == 0 ? &A : &B, gray(c), true));
    }
    return pieces;
}

// Cards: the outgoing card in front while f < 0.5.
std::vector<Piece> inCardOrder(double f, Piece outgoing, Piece incoming) {
    // The order changes with the plain fraction, not the eased one, and at exactly 0.5 the
    // incoming card is already on top.
    if (f < 0.5) return {incoming, outgoing};
    return {outgoing, incoming};
}

// Card 1 fades in over the first 0.15 and card 0 fades out over the last 0.15. Outside those spans
// the alpha is above 1 and scales the brightness with it before either is held: at f = 0.5 with s
// = 0.5, card 1 gets 0.85 * 3.33 = 2.83, drawn as 1. Holding the alpha here first would darken the
// expected colours.
Color cardColor(int p, double f, double s) {
    double a = p == 1 ? f / 0.15 : 1 - (f - 0.85) / 0.15;
    double c = p == 1 ? (0.7 + 0.3 * s) * a : (1 - 0.3 * s) * a;
    return gray(c, a);
}

// Quarter A of the shuffle (angle 0): about x, direction -180, radius 0.6 H.
std::vector<Piece> shufflePieces(double f, bool reversed) {
    const double s = held(E(f)), d = -180, T = 0.6 * kH;
    auto card = [&](int p) {
        double angle = !reversed ? (p == 0 ? s * d : d + s * d) : (p == 0 ? -s * d : d - s * d);
        Affine m;
        // The inner rotation cancels the outer one, so the card stays facing the camera and is
        // only carried round the circle. At half a turn it is 2 T, or 1.2 kH, behind the stage. At
        // a quarter turn the cards sit 0.6 kH above and below the centre, each reaching half a
        // height, which leaves the middle of the stage empty.
        m.rotate(angle, 1, 0, 0).translate(0, 0, T).rotate(-angle, 1, 0, 0).translate(0, 0, -T);
        return whole(m, p == 0 ? &A : &B, cardColor(p, f, s));
    };
    return inCardOrder(f, card(0), card(1));
}

// Forwards the slide falls towards the camera and uncovers a flat picture that fades in; reversed,
// a slide rises from edge-on over a flat picture that fades out in the last 0.15.
std::vector<Piece> topplePieces(double f, bool reversed) {
    const double T = kH / 2;
    double a = reversed ? held(1 - (f - 0.85) / 0.15) : held(f / 0.15);
    // The fall speeds up as f squared and the rise slows down as its mirror image. At f = 0.5
    // forwards, s = 0.25, so the slide has tipped 22.5 degrees and its brightness is 1 - 0.7 *
    // 0.25 = 0.825.
    double s = reversed ? held(1 - (1 - f) * (1 - f)) : held(f * f);
    double c = reversed ? 0.3 + 0.7 * s : 1 - 0.7 * s;
    Affine m;
    // Lifting by T first puts the bottom edge on the x axis, so the slide pivots there and not
    // about its middle.
    m.translate(0, -T, 0).rotate(90 * (reversed ? 1 - s : s), 1, 0, 0).translate(0, T, 0);
    // The flat picture has to come first, as the tipping slide covers it.
    return {whole(Affine{}, reversed ? &A : &B, gray(a, a)), whole(m, reversed ? &B : &A, gray(c))};
}

// Each card swings about a far point and comes back while its size changes. The pivot lies at
// (-cx, -cy): 1.5 widths to the left and half a height below the centre for direction 0, and to
// the right for direction 1.
std::vector<Piece> thumbThroughPieces(double f, long direction, bool reversed) {
    const double turn = 0.9 * std::atan(kH / kW) * 180 / M_PI;
    const double cx = direction == 1 ? -1.5 * kW : 1.5 * kW, cy = 0.5 * kH;
    const double angle1 = direction == 1 ? -turn : turn, angle2 = -0.1 * angle1;
    // w is 0 at both ends and 1 at s = 0.5, so the cards begin and finish without any swing. At s
    // = 0.125 it is 1 - 0.5625 = 0.4375.
    const double s = held(E(f)), w = 1 - (2 * s - 1) * (2 * s - 1);
    auto card = [&](int p) {
        // One card makes the wide swing and the other a tenth of it the opposite way; reversing
        // swaps which card does which.
        double swing = p == 1 ? (reversed ? angle1 : angle2) : (reversed ? angle2 : angle1);
        double scale = p == 1 ? 0.7 + 0.3 * s : 1 - 0.3 * s;
        Affine m;
        // The scale acts first, about the middle of the card, so the size change does not alter
        // the distance to the pivot.
        m.translate(-cx, -cy, 0).rotate(w * swing, 0, 0, 1).translate(cx, cy, 0).scale(scale, scale, 1);
        return whole(m, p == 0 ? &A : &B, cardColor(p, f, s));
    };
    return inCardOrder(f, card(0), card(1));
}

// Horizontal blinds (angle 0): strips from the bottom, each turning +180 about its centre line.
std::vector<Piece> blindsPieces(double f, long n, double softness, bool reversed) {
    // Softness sets how much the strips are staggered. At 0 the duration is 1 and they turn
    // together; at 100 with four strips the duration is 1/4 and each starts as the one before
    // ends. In between, the last strip still finishes at 1, since (n - 1) * sft * duration +
    // duration = 1.
    const double sft = std::pow(held(softness / 100), 2.75), duration = 1 / (1 + (n - 1) * sft);
    const double size = kH / double(n), rot = reversed ? -180 : 180;
    std::vector<Piece> pieces;
    for (long i = 0; i < n; ++i) {
        double p = held((held(f) - sft * duration * double(i)) / duration), angle = p * rot;
        // Forwards the first strip is the bottom one, backwards the top one.
        double bottom = reversed ? kH / 2 - size * double(i + 1) : -kH / 2 + size * double(i);
        // The bottom edge is computed first because the turn has to be about the strip's own
        // centre line, not that of the stage.
        double y0 = bottom + size / 2;
        Affine m;
        // Past the quarter turn half a turn is taken off, so the second picture comes up the right
        // way round: 135 degrees is drawn as -45.
        m.translate(0, y0, 0).rotate(std::fabs(angle) > 90 ? angle - rot : angle, 1, 0, 0).translate(0, -y0, 0);
        // Brightness is 1 when a strip lies flat, 0.4 when it is edge-on and 0.7 at 45 degrees.
        double c = 0.4 + 0.6 * std::fabs(std::fabs(angle) - 90) / 90;
        Piece piece = whole(m, std::fabs(angle) < 90 ? &A : &B, gray(c));
        piece.y0 = bottom;
        piece.y1 = bottom + size;
        pieces.push_back(piece);
    }
    return pieces;
}

class DepthTransitionsTest : public TransitionTest {
protected:
    // The builder runs again for each expected colour asked for, so it must depend on f alone and
    // on what its test has captured.
    static void expectPieces(const Transition& transition, const std::string& name,
                             const std::function<std::vector<Piece>(double f)>& pieces,
                             std::initializer_list<std::pair<int, int>> probes, bool reversed = false,
                             std::initializer_list<double> fractions = {0, 0.25, 0.5, 1}) {
        expectFrames(
            transition, name, [&](double f, double x, double y) { return composed(pieces(f), x, y); }, probes,
            reversed, fractions);
    }
};

// Probes clear of the strip and card edges the tests below draw.
const std::initializer_list<std::pair<int, int>> kProbes = {{0, 20}, {-60, -30}, {50, 33}, {-25, -8}, {70, -39}};

TEST_F(DepthTransitionsTest, FactoryMakesEachClassThroughTheFrameBuffers) {
    struct Row {
        long type;
        // A reference, because type_info objects cannot be copied.
        const std::type_info& type_info;
    };
    const Row rows[] = {
        {PVTransitionTypeFlip, typeid(PVEngineFlipTransition)},
        {PVTransitionTypeCube, typeid(PVEngineCubeTransition)},
        {PVTransitionTypeShuffle, typeid(PVEngineShuffleTransition)},
        {PVTransitionTypeTopple, typeid(PVEngineToppleTransition)},
        {PVTransitionTypeThumbThrough, typeid(PVEngineThumbThroughTransition)},
        {PVTransitionTypeBlinds, typeid(PVEngineBlindsTransition)},
    };
    for (const Row& row : rows) {
        auto transition = make(item(row.type));
        ASSERT_TRUE(transition) << row.type;
        // Dereferencing gives the class of the object actually made, not the declared type of the
        // pointer. This is why a null transition has to stop the test before this point.
        EXPECT_TRUE(typeid(*transition) == row.type_info) << row.type;
        EXPECT_EQ(transition->startFraction(), 0.0) << row.type;
        EXPECT_EQ(transition->finishFraction(), 1.0) << row.type;
        EXPECT_TRUE(PVEngineTransitionFactory::transitionNeedsFBO(item(row.type))) << row.type;
        // These classes are drawn from the pictures in frame buffers and have no shader of their
        // own.
        EXPECT_FALSE(PVEngineTransitionFactory::createTransitionShaderForType(row.type)) << row.type;
    }
}

TEST_F(DepthTransitionsTest, AnchorColoursOfEachClass) {
    // Values read straight off the pictures, before the references below are trusted.
    auto a = [](double green) { return Color{1, green, 0, 1}; };
    auto b = [](double green) { return Color{0, green, 1, 1}; };
    auto flip = make(item(PVTransitionTypeFlip));
    auto cube = make(item(PVTransitionTypeCube));
    auto shuffle = make(item(PVTransitionTypeShuffle));
    auto topple = make(item(PVTransitionTypeTopple));
    auto thumb = make(item(PVTransitionTypeThumbThrough));
    auto blinds = make(item(PVTransitionTypeBlinds, [](auto& i) { i.setAtomic_amount(4); }));
    auto softBlinds = make(item(PVTransitionTypeBlinds, [](auto& i) {
        i.setAtomic_amount(4);
        i.setAtomic_softness(100);
    }));
    auto flip4 = make(item(PVTransitionTypeFlip, [](auto& i) { i.setAtomic_option(4); }));
    // Several rows show an effect by itself. Blinds at 0.25 stand at 45 degrees and cover about
    // 0.71 of their height, so a gap shows at y = 0, the line between two strips. Soft blinds at
    // 0.25 have finished the bottom strip while those above it have not begun.
    expectAnchors({
        {"flip", flip, 0, 0, 20, a(0.503)},
        {"flip", flip, 0.25, 0, 20, {0.788, 0.394, 0, 1}},
        {"flip", flip, 0.5, 0, 20, S},
        {"flip", flip, 1, 0, 20, b(0.722)},
        // Four strips at 0.25, left to right, at their brightness (green of A over x).
        {"flip 4", flip4, 0.25, -60, 0, {0.622, 0.622 * 0.128, 0, 1}},
        {"flip 4", flip4, 0.25, -20, 0, {0.832, 0.832 * 0.378, 0, 1}},
        {"flip 4", flip4, 0.25, 20, 0, {0.958, 0.958 * 0.628, 0, 1}},
        {"flip 4", flip4, 0.25, 60, 0, a(0.878)},
        {"cube", cube, 0, 0, 20, a(0.503)},
        {"cube", cube, 0.25, 0, 20, {0.986, 0.493, 0, 1}},
        {"cube", cube, 0.5, 0, 20, {0.775, 0.388, 0, 1}},
        {"cube", cube, 1, 0, 20, b(0.722)},
        {"cube", cube, 0.5, 0, -20, {0, 0.53, 0.775, 1}},
        {"shuffle", shuffle, 0, 0, -40, a(0.503)},
        {"shuffle", shuffle, 0.25, 0, -40, b(0.274)},
        {"shuffle", shuffle, 0.5, 0, -40, b(0.65)},
        {"shuffle", shuffle, 1, 0, -40, b(0.056)},
        {"shuffle", shuffle, 0.5, 0, 0, S},
        {"topple", topple, 0, 0, 0, a(0.503)},
        {"topple", topple, 0.25, 0, 0, {0.956, 0.478, 0, 1}},
        {"topple", topple, 0.5, 0, 0, {0.825, 0.412, 0, 1}},
        {"topple", topple, 1, 0, 0, b(0.506)},
        {"thumb through", thumb, 0, 0, 0, a(0.503)},
        {"thumb through", thumb, 0.25, 0, 0, b(0.573)},
        {"thumb through", thumb, 0.5, 0, 0, b(0.644)},
        {"thumb through", thumb, 1, 0, 0, b(0.506)},
        {"thumb through", thumb, 0.25, -70, 40, a(0.134)},
        {"thumb through", thumb, 0.25, 70, 40, S},
        {"blinds", blinds, 0, 0, 15, a(0.503)},
        {"blinds", blinds, 0.25, 0, 15, {0.7, 0.35, 0, 1}},
        {"blinds", blinds, 0.5, 0, 15, S},
        {"blinds", blinds, 1, 0, 15, b(0.667)},
        {"blinds", blinds, 0.25, 0, 0, S},
        {"soft blinds", softBlinds, 0.25, 0, -40, b(0.056)},
        {"soft blinds", softBlinds, 0.25, 0, 10, a(0.503)},
    });
}

TEST_F(DepthTransitionsTest, FlipInOneStripAndInColumnsAndRows) {
    // The fractions go close to and onto the half turn, where the picture changes sides and the
    // strip is edge-on.
    for (bool reversed : {false, true})
        expectPieces(make(item(PVTransitionTypeFlip)), reversed ? "flip reversed" : "flip",
                     [&](double f) { return flipPieces(f, 1, false, reversed); }, kProbes, reversed,
                     {0, 0.25, 0.4, 0.5, 0.75, 1});
    // Probes inside the strips, clear of their shared edges.
    expectPieces(make(item(PVTransitionTypeFlip, [](auto& i) { i.setAtomic_option(4); })), "flip columns",
                 [](double f) { return flipPieces(f, 4, false, false); }, {{-60, 10}, {-21, -30}, {20, 30}, {58, 0}},
                 false, {0, 0.1, 0.25, 0.5, 0.9, 1});
    // The angle of 90 selects rows turning about the vertical axis. With three strips the starts
    // are 0, 0.125 and 0.25, so at f = 0.4 the first has s = 0.533 and already shows its back
    // while the other two still show their fronts.
    expectPieces(make(item(PVTransitionTypeFlip, [](auto& i) {
                     i.setAtomic_option(3);
                     i.setAtomic_angle(90);
                 })),
                 "flip rows", [](double f) { return flipPieces(f, 3, true, false); },
                 {{0, 30}, {-50, 2}, {60, -33}}, false, {0, 0.2, 0.4, 0.6, 1});
}

TEST_F(DepthTransitionsTest, CubeTurnsItsFacesWithTheBackOnesCulled) {
    // Reversing exchanges the top and bottom of the cube, so a culling test with the wrong sign
    // would show in one of the two runs or both.
    for (bool reversed : {false, true})
        expectPieces(make(item(PVTransitionTypeCube)), reversed ? "cube reversed" : "cube",
                     [&](double f) { return cubePieces(f, reversed); }, kProbes, reversed, {0, 0.25, 0.5, 0.7, 1});
}

TEST_F(DepthTransitionsTest, ShuffleMovesTheCardsBackAndForthInDrawingOrder) {
    // 0.1 and 0.95 fall inside the fades of the incoming and the outgoing card, where the alpha is
    // below 1. The probe at (0, 0) looks through the gap between the cards at half way.
    for (bool reversed : {false, true})
        expectPieces(make(item(PVTransitionTypeShuffle)), reversed ? "shuffle reversed" : "shuffle",
                     [&](double f) { return shufflePieces(f, reversed); }, {{0, -40}, {-60, 30}, {40, 5}, {0, 0}},
                     reversed, {0, 0.1, 0.25, 0.5, 0.75, 0.95, 1});
}

TEST_F(DepthTransitionsTest, ToppleTipsTheSlideAboutItsBottomEdge) {
    // 0.1 lies in the fade of the forward run and 0.9 in that of the reversed one.
    for (bool reversed : {false, true})
        expectPieces(make(item(PVTransitionTypeTopple)), reversed ? "topple reversed" : "topple",
                     [&](double f) { return topplePieces(f, reversed); },
                     // (79, -20): covered late only when the slide tips towards the camera.
                     {{0, 20}, {-60, -30}, {50, 33}, {-25, -8}, {79, -20}}, reversed, {0, 0.1, 0.25, 0.5, 0.9, 1});
}

TEST_F(DepthTransitionsTest, ThumbThroughSwingsBothWays) {
    // Direction moves the pivot to the other side and reversal swaps the swings, so the two
    // settings are independent and all four pairs are drawn.
    for (long direction : {0L, 1L})
        for (bool reversed : {false, true})
            expectPieces(make(item(PVTransitionTypeThumbThrough, [&](auto& i) { i.setAtomic_direction(direction); })),
                         "thumb through " + std::to_string(direction) + (reversed ? " reversed" : ""),
                         [&](double f) { return thumbThroughPieces(f, direction, reversed); },
                         {{0, 0}, {-70, 40}, {70, 40}, {40, -35}}, reversed, {0, 0.1, 0.25, 0.5, 0.75, 1});
}

TEST_F(DepthTransitionsTest, BlindsTurnTogetherOrOneAfterTheOther) {
    for (bool reversed : {false, true})
        for (double softness : {0.0, 100.0}) {
            auto blinds = make(item(PVTransitionTypeBlinds, [&](auto& i) {
                i.setAtomic_amount(4);
                i.setAtomic_softness(softness);
            }));
            expectPieces(blinds, "blinds softness " + std::to_string(softness) + (reversed ? " reversed" : ""),
                         [&](double f) { return blindsPieces(f, 4, softness, reversed); },
                         {{0, 15}, {-50, -38}, {60, -12}, {20, 35}}, reversed, {0, 0.25, 0.4, 0.5, 0.75, 1});
        }
}

TEST_F(DepthTransitionsTest, CreationValuesFromTheItemAndTheView) {
    // Axis quarters: 45 is still A, just above is B; 315 is D, just above A again.
    struct Quarter {
        double angle;
        double axisX, axisY, flipDirection, cubeDirection, cubeTranslation;
    };
    // The axis depends only on whether the quarter is A or C, or B or D, while the sign of the
    // direction separates the two within a pair. An angle of -30 is wrapped to 330, which is A.
    const Quarter quarters[] = {
        {45, 1, 0, -180, -90, kH / 2},   {45.5, 0, 1, 180, 90, kW / 2}, {180, 1, 0, 180, 90, kH / 2},
        {315, 0, 1, -180, -90, kW / 2}, {315.5, 1, 0, -180, -90, kH / 2}, {-30, 1, 0, -180, -90, kH / 2},
    };
    for (const Quarter& q : quarters) {
        auto set = [&](PVTransitionItem& i) { i.setAtomic_angle(q.angle); };
        auto flip = std::dynamic_pointer_cast<PVEngineFlipTransition>(make(item(PVTransitionTypeFlip, set)));
        auto cube = std::dynamic_pointer_cast<PVEngineCubeTransition>(make(item(PVTransitionTypeCube, set)));
        auto shuffle = std::dynamic_pointer_cast<PVEngineShuffleTransition>(make(item(PVTransitionTypeShuffle, set)));
        ASSERT_TRUE(flip && cube && shuffle);
        EXPECT_EQ(flip->axisX(), q.axisX) << q.angle;
        EXPECT_EQ(flip->axisY(), q.axisY) << q.angle;
        EXPECT_EQ(flip->direction(), q.flipDirection) << q.angle;
        EXPECT_EQ(cube->axisY(), q.axisY) << q.angle;
        EXPECT_EQ(cube->direction(), q.cubeDirection) << q.angle;
        EXPECT_EQ(cube->translation(), q.cubeTranslation) << q.angle;
        EXPECT_EQ(shuffle->direction(), q.flipDirection) << q.angle;
        // 1.2 times half the height or width is the radius of 0.6 used by the reference for the
        // cards' circle.
        EXPECT_DOUBLE_EQ(shuffle->translation(), 1.2 * q.cubeTranslation) << q.angle;
    }

    auto flip4 = std::dynamic_pointer_cast<PVEngineFlipTransition>(
        make(item(PVTransitionTypeFlip, [](auto& i) { i.setAtomic_option(4); })));
    EXPECT_EQ(flip4->stripeCount(), 4);
    // Four strips have three gaps between their starts, hence the division by 3.
    EXPECT_DOUBLE_EQ(flip4->fractionOffset(), 0.25 / 3);
    EXPECT_EQ(flip4->fractionLength(), 0.75);
    EXPECT_EQ(flip4->stripeOffsetVertex(), (platform::Point{kW / 4, 0}));
    EXPECT_EQ(flip4->stripeSizeTexture(), (platform::Size{kW / 4, kH}));
    auto rows = std::dynamic_pointer_cast<PVEngineFlipTransition>(make(item(PVTransitionTypeFlip, [](auto& i) {
        i.setAtomic_option(3);
        i.setAtomic_angle(100);
    })));
    // An angle of 100 falls in quarter B, so the strips are rows: they step in y and keep the full
    // width.
    EXPECT_EQ(rows->stripeOffsetVertex(), (platform::Point{0, kH / 3}));
    EXPECT_EQ(rows->stripeSizeVertex(), (platform::Size{kW, kH / 3}));
    // Zero, one and negative options all mean one strip, which takes the full fraction with no
    // delay.
    for (long option : {0L, 1L, -3L}) {
        auto one = std::dynamic_pointer_cast<PVEngineFlipTransition>(
            make(item(PVTransitionTypeFlip, [&](auto& i) { i.setAtomic_option(option); })));
        EXPECT_EQ(one->stripeCount(), 1) << option;
        EXPECT_EQ(one->fractionLength(), 1) << option;
        EXPECT_EQ(one->fractionOffset(), 0) << option;
    }

    // For this class the option switches the shadow on; it does not count strips as it does for
    // the flip.
    auto shadowed = std::dynamic_pointer_cast<PVEngineShuffleTransition>(
        make(item(PVTransitionTypeShuffle, [](auto& i) { i.setAtomic_option(1); })));
    EXPECT_TRUE(shadowed->shouldDrawShadow());
    EXPECT_EQ(shadowed->shadowSize(), 0.04);
    auto plain = std::dynamic_pointer_cast<PVEngineShuffleTransition>(make(item(PVTransitionTypeShuffle)));
    EXPECT_FALSE(plain->shouldDrawShadow());
    EXPECT_EQ(plain->shadowSize(), 0);

    EXPECT_EQ(std::dynamic_pointer_cast<PVEngineToppleTransition>(make(item(PVTransitionTypeTopple)))->translation(),
              kH / 2);

    const double turn = 0.9 * std::atan(kH / kW) * 57.29577951308232;
    // Only direction 1 mirrors the motion; 7 gives the same values as 0.
    for (long direction : {0L, 1L, 7L}) {
        auto thumb = std::dynamic_pointer_cast<PVEngineThumbThroughTransition>(make(item(
            PVTransitionTypeThumbThrough, [&](auto& i) {
                i.setAtomic_direction(direction);
                i.setAtomic_option(1);
            })));
        double side = direction == 1 ? -1 : 1;
        EXPECT_EQ(thumb->rotationCenterX(), side * 1.5 * kW) << direction;
        EXPECT_EQ(thumb->rotationCenterY(), 0.5 * kH) << direction;
        EXPECT_NEAR(thumb->rotationAngle1(), side * turn, 1e-12) << direction;
        EXPECT_NEAR(thumb->rotationAngle2(), -0.1 * side * turn, 1e-12) << direction;
        EXPECT_EQ(thumb->zoomDelta(), 0.3);
        EXPECT_TRUE(thumb->shouldDrawShadow());
        EXPECT_EQ(thumb->shadowSize(), 0.04);
    }

    // Blinds: strips by direction, and how softness spreads them.
    struct Blinds {
        double angle;
        long direction;
        double stripeSize, rotation, dx, dy;
    };
    // dx and dy lead from one strip to the next. At angle 0 the strips advance upwards by a
    // quarter of the height, at 180 downwards, and at 90 and 270 they step across the width.
    const Blinds blinds[] = {
        {0, 0, kH / 4, 180, 0, kH / 4},   {90, 1, kW / 4, -180, kW / 4, 0}, {180, 2, kH / 4, -180, 0, -kH / 4},
        {270, 3, kW / 4, 180, -kW / 4, 0}, {350, 0, kH / 4, 180, 0, kH / 4},
    };
    for (const Blinds& row : blinds) {
        auto made = std::dynamic_pointer_cast<PVEngineBlindsTransition>(make(item(PVTransitionTypeBlinds, [&](auto& i) {
            i.setAtomic_angle(row.angle);
            i.setAtomic_amount(4);
            i.setAtomic_softness(100);
        })));
        EXPECT_EQ(made->direction(), row.direction) << row.angle;
        EXPECT_EQ(made->stripeSize(), row.stripeSize) << row.angle;
        EXPECT_EQ(made->rotation(), row.rotation) << row.angle;
        EXPECT_EQ(made->dx(), row.dx) << row.angle;
        EXPECT_EQ(made->dy(), row.dy) << row.angle;
        // With softness 100 and four strips, duration and delay are both 1 / (1 + 3) = 0.25.
        EXPECT_EQ(made->stripeDuration(), 0.25) << row.angle;
        EXPECT_EQ(made->stripeOffset(), 0.25) << row.angle;
    }
}

TEST_F(DepthTransitionsTest, BlindsDirectionIsTheNonNegativeNearestQuarter) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // A tie goes up to the next quarter, so 45 gives 1, whereas the axis quarters of the other
    // classes keep 45 in A. Negative angles wrap: -100 equals 260, nearest to 270, and gives 3.
    // Values that are not finite give 0.
    const std::pair<double, long> cases[] = {{0, 0},    {44.9, 0},  {45, 1},   {134.9, 1}, {135, 2},  {225, 3},
                                             {314.9, 3}, {315, 0},  {350, 0},  {360, 0},   {405, 1},  {-10, 0},
                                             {-100, 3},  {-170, 2}, {-300, 1}, {nan, 0},   {inf, 0},  {-inf, 0}};
    for (auto [angle, direction] : cases)
        EXPECT_EQ(PVEngineBlindsTransition::directionForAngle(angle), direction) << angle;
    // Only the range is checked for these. They are too large for a 64-bit long, or round up to
    // just past its maximum, and converting such a value to an integer is undefined in C++.
    for (double huge : {1e30, -1e30, 3.4e38, double(std::numeric_limits<long>::max())}) {
        long direction = PVEngineBlindsTransition::directionForAngle(huge);
        EXPECT_TRUE(direction >= 0 && direction <= 3) << huge;
    }
}

TEST_F(DepthTransitionsTest, BadParametersAreHeldAndDrawnWithoutAGLError) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Bad {
        const char* name;
        long type;
        std::function<void(PVTransitionItem&)> set;
    };
    const Bad bads[] = {
        {"flip NaN angle", PVTransitionTypeFlip, [&](auto& i) { i.setAtomic_angle(nan); }},
        {"flip 1000000 strips", PVTransitionTypeFlip, [](auto& i) { i.setAtomic_option(1000000); }},
        {"cube NaN angle", PVTransitionTypeCube, [&](auto& i) { i.setAtomic_angle(nan); }},
        {"cube infinite angle", PVTransitionTypeCube, [&](auto& i) { i.setAtomic_angle(inf); }},
        {"shuffle NaN angle", PVTransitionTypeShuffle, [&](auto& i) { i.setAtomic_angle(nan); }},
        {"blinds NaN angle", PVTransitionTypeBlinds, [&](auto& i) { i.setAtomic_angle(nan); }},
        {"blinds amount 0", PVTransitionTypeBlinds, [](auto& i) { i.setAtomic_amount(0); }},
        {"blinds amount 1e300", PVTransitionTypeBlinds, [](auto& i) { i.setAtomic_amount(1e300); }},
        {"blinds NaN amount", PVTransitionTypeBlinds, [&](auto& i) { i.setAtomic_amount(nan); }},
        {"blinds softness -5", PVTransitionTypeBlinds, [](auto& i) { i.setAtomic_softness(-5); }},
        {"blinds softness 250", PVTransitionTypeBlinds,
         [](auto& i) {
             i.setAtomic_softness(250);
             i.setAtomic_amount(1e300);
         }},
        {"blinds NaN softness", PVTransitionTypeBlinds, [&](auto& i) { i.setAtomic_softness(nan); }},
    };
    for (const Bad& bad : bads) {
        auto transition = make(item(bad.type, bad.set));
        ASSERT_TRUE(transition) << bad.name;
        // The ends and the half turn are included because angles, alphas and edge-on faces reach
        // their limits there.
        for (double f : {0.0, 0.25, 0.5, 0.75, 1.0}) {
            draw(transition, f);
            expectCleanState(transition, std::string(bad.name) + " f=" + std::to_string(f));
        }
    }

    // The strip count that results from an amount, with everything else at its default.
    auto count = [&](double amount) {
        return std::dynamic_pointer_cast<PVEngineBlindsTransition>(
                   make(item(PVTransitionTypeBlinds, [&](auto& i) { i.setAtomic_amount(amount); })))
            ->stripeCount();
    };
    // The count is held to 2..200, NaN falls to the lower limit, and a fraction within the range
    // is rounded, 7.4 giving 7.
    EXPECT_EQ(count(0), 2);
    EXPECT_EQ(count(1.5), 2);
    EXPECT_EQ(count(7.4), 7);
    EXPECT_EQ(count(500), 200);
    EXPECT_EQ(count(1e300), 200);
    EXPECT_EQ(count(nan), 2);
    auto flip = std::dynamic_pointer_cast<PVEngineFlipTransition>(
        make(item(PVTransitionTypeFlip, [](auto& i) { i.setAtomic_option(1000000); })));
    EXPECT_EQ(flip->stripeCount(), 200);
    // The 200 strips have 199 gaps between their starts, so the count is held before the delay is
    // derived from it.
    EXPECT_DOUBLE_EQ(flip->fractionOffset(), 0.25 / 199);
    // Negative and NaN softness act as 0: every strip starts at once and takes the whole duration,
    // whatever the number of strips.
    for (double softness : {-5.0, nan}) {
        auto blinds = std::dynamic_pointer_cast<PVEngineBlindsTransition>(
            make(item(PVTransitionTypeBlinds, [&](auto& i) { i.setAtomic_softness(softness); })));
        EXPECT_EQ(blinds->stripeDuration(), 1) << softness;
        EXPECT_EQ(blinds->stripeOffset(), 0) << softness;
    }
    // 250 is held to 100, so five strips follow one another at 1 / (1 + 4) = 0.2 each.
    auto hard = std::dynamic_pointer_cast<PVEngineBlindsTransition>(make(item(PVTransitionTypeBlinds, [](auto& i) {
        i.setAtomic_softness(250);
        i.setAtomic_amount(5);
    })));
    EXPECT_EQ(hard->stripeDuration(), 0.2);
    EXPECT_EQ(hard->stripeOffset(), 0.2);

    // An angle that sets no quarter leaves no axis: nothing turns. The cube's faces lie flat on
    // the stage, the incoming one drawn last at its brightness.
    auto cube = std::dynamic_pointer_cast<PVEngineCubeTransition>(
        make(item(PVTransitionTypeCube, [&](auto& i) { i.setAtomic_angle(nan); })));
    EXPECT_EQ(cube->axisX() + cube->axisY() + cube->axisZ(), 0);
    EXPECT_EQ(cube->translation(), 0);
    draw(cube, 0.5);
    // The picture is sampled half a pixel in, at the centre of the pixel that is read back.
    Color b = B(30.5, 10.5);
    // At 0.5 the incoming face has brightness (1 - 0.25) * 0.9 + 0.1 = 0.775, which scales its
    // green and blue alike.
    expectColor(30, 10, {0, b[1] * 0.775, 0.775, 1}, "cube NaN angle");
    auto shuffle = std::dynamic_pointer_cast<PVEngineShuffleTransition>(
        make(item(PVTransitionTypeShuffle, [&](auto& i) { i.setAtomic_angle(nan); })));
    EXPECT_EQ(shuffle->axisX() + shuffle->axisY() + shuffle->axisZ(), 0);
    draw(shuffle, 0.5);
    // The incoming card's colour, 0.5 / 0.15 x 0.85, is drawn held at 1.
    expectColor(30, 10, B(30.5, 10.5), "shuffle NaN angle");
}

}  // namespace
