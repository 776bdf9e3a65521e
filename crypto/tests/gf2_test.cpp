/*
 * Checks the carry-less 64-bit product and the GF(2^64) and GF(2^128) field products of every
 * available backend against bit-at-a-time reference routines. Inputs are edge words followed by
 * pseudo-random words from a fixed seed, and the words are paired into 128-bit elements. Further
 * tests check algebraic identities, including inverses found by exponentiation, the inner-product
 * and accumulator paths, length-mismatch panics, and the byte layout of Gf128.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "crypto/error.hpp"
#include "crypto/gf2.hpp"

namespace velto::crypto {
namespace gf2_test {

// Schoolbook references, one bit at a time: shift-and-add with the
// reduction applied on every shift.
Gf128 ref_clmul64(std::uint64_t a, std::uint64_t b) {
  // Starts at zero; the other tests also use Gf128{} as the zero element.
  Gf128 r;
  for (int i = 0; i < 64; ++i) {
    if ((b >> i) & 1) {
      // a·x^i spans two words. The bits shifted past bit 63 go into hi; for example, i = 1 with a
      // = 2^63 gives lo = 0 and hi = 1.
      r.lo ^= a << i;
      // Skipped at i = 0 because shifting a 64-bit value by 64 is undefined. At that index nothing
      // spills anyway.
      if (i != 0) r.hi ^= a >> (64 - i);
    }
  }
  return r;
}

std::uint64_t ref_gf64_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  for (int i = 0; i < 64; ++i) {
    // At step i, a holds x^i times the original a, already reduced. r therefore sums exactly the
    // partial products that b's bits select.
    if ((b >> i) & 1) r ^= a;
    const bool top = (a >> 63) != 0;
    a <<= 1;
    if (top) a ^= 0x1b;  // x^64 = x^4 + x^3 + x + 1
  }
  return r;
}

Gf128 ref_gf128_mul(Gf128 a, Gf128 b) {
  Gf128 r;
  for (int i = 0; i < 128; ++i) {
    // Reads bit i of b across its two words: lo for bits 0–63, hi for 64–127.
    const std::uint64_t bit = i < 64 ? (b.lo >> i) & 1 : (b.hi >> (i - 64)) & 1;
    if (bit) r ^= a;
    const bool top = (a.hi >> 63) != 0;
    // Shifts the 128-bit a left by one, carrying bit 63 of lo into bit 0 of hi.
    a.hi = (a.hi << 1) | (a.lo >> 63);
    a.lo <<= 1;
    if (top) a.lo ^= 0x87;  // x^128 = x^7 + x^2 + x + 1
  }
  return r;
}

// The SplitMix64 step. s is advanced through the reference, so repeated calls give a deterministic
// stream from the starting seed.
std::uint64_t splitmix(std::uint64_t& s) {
  std::uint64_t z = (s += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// Edge values first (zero, one, single high bits, dense and sparse
// patterns), then pseudo-random ones.
std::vector<std::uint64_t> words() {
  std::vector<std::uint64_t> w = {0,
                                  1,
                                  2,
                                  0x8000000000000000ull,
                                  0xffffffffffffffffull,
                                  0x00000000ffffffffull,
                                  0xffffffff00000000ull,
                                  0x1111111111111111ull,
                                  0x8888888888888888ull,
                                  0x5555555555555555ull,
                                  0x87,
                                  0x1b};
  std::uint64_t s = 42;
  // With the 12 edge words this gives 32 words in all.
  for (int i = 0; i < 20; ++i) w.push_back(splitmix(s));
  return w;
}

std::vector<Gf128> elements() {
  const auto w = words();
  std::vector<Gf128> e;
  // Element i takes word i as lo and word (7i + 3) mod 32 as hi, so the halves differ. For
  // example, element 0 is {w[0], w[3]}.
  for (std::size_t i = 0; i < w.size(); ++i) e.push_back({w[i], w[(i * 7 + 3) % w.size()]});
  // Adds x^127 alone and the all-ones element, giving 34 elements.
  e.push_back({0, 0x8000000000000000ull});
  e.push_back({~0ull, ~0ull});
  return e;
}

// The noexcept in each pointer type requires every backend function to be declared noexcept.
struct Backend {
  const char* name;
  Gf128 (*clmul64)(std::uint64_t, std::uint64_t) noexcept;
  std::uint64_t (*gf64)(std::uint64_t, std::uint64_t) noexcept;
  Gf128 (*gf128)(Gf128, Gf128) noexcept;
};

std::vector<Backend> backends() {
  std::vector<Backend> b = {
      {"portable", &gf2_detail::clmul64_portable, &gf2_detail::gf64_mul_portable,
       &gf2_detail::gf128_mul_portable},
      {"dispatch", &clmul64, &gf64_mul, &gf128_mul},
  };
  // The pclmulqdq backend is tested only when the CPU reports support, so the test still runs on
  // machines without it.
  if (gf2_detail::cpu_has_clmul()) {
    b.push_back({"pclmulqdq", &gf2_detail::clmul64_clmul, &gf2_detail::gf64_mul_clmul,
                 &gf2_detail::gf128_mul_clmul});
  }
  return b;
}

std::string show(Gf128 v) {
  // 32 hex digits and the terminating NUL fit in 40 bytes.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(v.hi),
                static_cast<unsigned long long>(v.lo));
  return buf;
}

TEST(Gf2Products, EveryBackendMatchesTheSchoolbookProduct) {
  const auto w = words();
  const auto e = elements();
  for (const Backend& be : backends()) {
    for (const std::uint64_t a : w) {
      for (const std::uint64_t b : w) {
        // ASSERT ends the test at the first mismatch, and the message names the backend and
        // operands.
        ASSERT_EQ(be.clmul64(a, b), ref_clmul64(a, b)) << be.name << " clmul " << a << " " << b;
        ASSERT_EQ(be.gf64(a, b), ref_gf64_mul(a, b)) << be.name << " gf64 " << a << " " << b;
      }
    }
    for (const Gf128 a : e) {
      for (const Gf128 b : e) {
        ASSERT_EQ(be.gf128(a, b), ref_gf128_mul(a, b))
            << be.name << " gf128 " << show(a) << " * " << show(b);
      }
    }
  }
}

// After round i, s = a^(2^i), and r collects the product of s over rounds 1 to 127. For nonzero a,
// a^(2^128 − 1) = 1, so a·r = 1.
Gf128 pow2k_minus2_128(Gf128 a) {  // a^(2^128 - 2) = a^2 * a^4 * ... * a^(2^127)
  Gf128 r = Gf128::one();
  Gf128 s = a;
  for (int i = 1; i < 128; ++i) {
    s = gf128_mul(s, s);
    r = gf128_mul(r, s);
  }
  return r;
}

// The same chain over 63 rounds gives a^(2^64 − 2), the inverse of any nonzero a in GF(2^64).
std::uint64_t pow2k_minus2_64(std::uint64_t a) {
  std::uint64_t r = 1;
  std::uint64_t s = a;
  for (int i = 1; i < 64; ++i) {
    s = gf64_mul(s, s);
    r = gf64_mul(r, s);
  }
  return r;
}

TEST(Gf2Products, KnownIdentities) {
  const Gf128 x{2, 0};
  const Gf128 x63{0x8000000000000000ull, 0};
  const Gf128 x64{0, 1};
  const Gf128 x127{0, 0x8000000000000000ull};
  EXPECT_EQ(gf128_mul(x127, x), (Gf128{0x87, 0}));  // x^128 = x^7 + x^2 + x + 1
  EXPECT_EQ(gf128_mul(x64, x64), (Gf128{0x87, 0}));
  EXPECT_EQ(gf128_mul(x63, x), x64);                   // no reduction below x^128
  // x^254 = x^128·x^126 = (x^7 + x^2 + x + 1)·x^126. Here {0, 2^62} is x^126, so reduction is
  // checked twice over.
  EXPECT_EQ(gf128_mul(x127, x127), gf128_mul(Gf128{0x87, 0}, Gf128{0, 0x4000000000000000ull}));
  EXPECT_EQ(gf64_mul(0x8000000000000000ull, 2), 0x1bu);  // x^64 = x^4 + x^3 + x + 1
  // x^126 = x^64·x^62, and 0x4000000000000000 is x^62 in the low word.
  EXPECT_EQ(gf64_mul(0x8000000000000000ull, 0x8000000000000000ull), gf64_mul(0x1b, 0x4000000000000000ull));
  // clmul64 does not reduce: x^63·x^63 = x^126 lands in bit 62 of hi.
  EXPECT_EQ(clmul64(0x8000000000000000ull, 0x8000000000000000ull),
            (Gf128{0, 0x4000000000000000ull}));

  for (const Gf128 a : elements()) {
    EXPECT_EQ(gf128_mul(a, Gf128::one()), a);
    EXPECT_EQ(gf128_mul(a, Gf128{}), Gf128{});
    if (a != Gf128{}) {
      EXPECT_EQ(gf128_mul(a, pow2k_minus2_128(a)), Gf128::one()) << show(a);
    }
  }
  for (const std::uint64_t a : words()) {
    if (a != 0) {
      EXPECT_EQ(gf64_mul(a, pow2k_minus2_64(a)), 1u) << a;
    }
  }
}

TEST(Gf2SumsOfProducts, ReduceOnceAndMatchTheSumOfReducedProducts) {
  std::uint64_t seed = 7;
  for (const std::size_t n : {0, 1, 2, 17, 1024}) {
    std::vector<Gf128> a(n), b(n);
    std::vector<std::uint64_t> a64(n), b64(n);
    // Sums in GF(2) are XOR, so both expected values start at zero and take ^= for each term.
    Gf128 expected;
    std::uint64_t expected64 = 0;
    for (std::size_t i = 0; i < n; ++i) {
      a[i] = {splitmix(seed), splitmix(seed)};
      b[i] = {splitmix(seed), splitmix(seed)};
      a64[i] = splitmix(seed);
      b64[i] = splitmix(seed);
      expected ^= ref_gf128_mul(a[i], b[i]);
      expected64 ^= ref_gf64_mul(a64[i], b64[i]);
    }
    EXPECT_EQ(gf128_inner_product(a, b), expected) << n;
    EXPECT_EQ(gf2_detail::gf128_inner_product_portable(a, b), expected) << n;
    if (gf2_detail::cpu_has_clmul()) {
      EXPECT_EQ(gf2_detail::gf128_inner_product_clmul(a, b), expected) << n;
    }
    EXPECT_EQ(gf64_inner_product(a64, b64), expected64) << n;

    Gf128Accumulator acc;
    for (std::size_t i = 0; i < n; ++i) acc.add_product(a[i], b[i]);
    EXPECT_EQ(acc.finish(), expected) << n;
    // finish does not consume the sum. add then XORs in a value without multiplying it.
    acc.add(Gf128{5, 6});
    EXPECT_EQ(acc.finish(), (expected ^ Gf128{5, 6})) << n;
    // reset returns the accumulator to zero.
    acc.reset();
    EXPECT_EQ(acc.finish(), Gf128{});
  }
}

TEST(Gf2SumsOfProducts, LengthMismatchIsAProgrammingError) {
  const std::vector<Gf128> a(3), b(2);
  const std::vector<std::uint64_t> c(1), d(0);
  // Lengths 3 and 2 for GF(2^128), and 1 and 0 for GF(2^64), must each throw velto::Panic.
  EXPECT_THROW(gf128_inner_product(a, b), velto::Panic);
  EXPECT_THROW(gf64_inner_product(c, d), velto::Panic);
}

TEST(Gf128Bytes, LittleEndianWithWordZeroFirst) {
  ByteArray<16> b{};
  // b[0] = 0x01 sets bit 0 of lo, b[7] = 0x80 sets bit 63 of lo, b[8] = 0x02 sets bit 1 of hi, and
  // b[15] = 0x40 sets bit 62 of hi.
  b[0] = 0x01;
  b[7] = 0x80;
  b[8] = 0x02;
  b[15] = 0x40;
  const Gf128 v = Gf128::from_le_bytes(b);
  EXPECT_EQ(v, (Gf128{0x8000000000000001ull, 0x4000000000000002ull}));
  EXPECT_EQ(v.to_le_bytes(), b);
}

}  // namespace gf2_test
}  // namespace velto::crypto
