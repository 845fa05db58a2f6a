#include "num/transform.hpp"

#include "num/int.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace gy {
namespace {

// Random limbs, or all ones: every piece then at its largest, so each sum of products comes
// closest to the primes' product.
std::vector<mp_limb_t> limbs(std::mt19937_64& rng, std::size_t n, bool ones) {
  std::vector<mp_limb_t> a(n);
  for (auto& x : a) x = ones ? ~mp_limb_t{0} : rng();
  return a;
}

// A square by transforms in place: the operand is read whole before the square is written over it.
void expect_square_in_place(const std::vector<mp_limb_t>& a, const std::vector<mp_limb_t>& want) {
  std::vector<mp_limb_t> in_place(a);
  in_place.resize(2 * a.size());
  ASSERT_TRUE(transform_multiply(in_place.data(), in_place.data(), a.size(), in_place.data(), a.size()));
  EXPECT_TRUE(in_place == want) << a.size() << " limbs in place";
}

// Against GMP's product, over lengths on both sides of the transform's base block and of each power
// of two, squares included.
TEST(Transform, MatchesGmpProducts) {
  std::mt19937_64 rng(29);
  const std::size_t lengths[][2] = {{1, 1},     {7, 3},       {8, 8},       {31, 30},     {255, 1},
                                    {2000, 2000}, {2100, 1999}, {4096, 4096}, {40000, 123}, {61000, 60000},
                                    {100000, 5000}, {7777, 16}, {30001, 7500}};
  for (const auto& [an, bn] : lengths)
    for (int kind = 0; kind < 3; ++kind) {
      const bool ones = kind == 2, square = kind == 1 && an == bn;
      const auto a = limbs(rng, an, ones);
      const auto b = square ? a : limbs(rng, bn, ones);
      const mp_limb_t* bp = square ? a.data() : b.data();
      std::vector<mp_limb_t> want(an + bn), got(an + bn, 0x5a5a5a5a);
      mpn_mul(want.data(), a.data(), static_cast<mp_size_t>(an), bp, static_cast<mp_size_t>(bn));
      if (!transform_multiply(got.data(), a.data(), an, bp, bn)) GTEST_SKIP() << "no transform lanes here";
      EXPECT_EQ(got, want) << an << " x " << bn << " kind " << kind;
      std::vector<mp_limb_t> through(an + bn);
      multiply_limbs(through.data(), a.data(), an, bp, bn);
      EXPECT_EQ(through, want);
      if (square) expect_square_in_place(a, want);
    }
}

// Products long enough for the pool, where each prime's transforms run at once and their blocks
// below the top levels too: lengths of three times a power of two and of a power of two, squares,
// a far longer operand by a shorter one, and pieces that end a run of the recomposition exactly,
// against GMP's product.
TEST(Transform, ProductsOnThePoolMatchGmp) {
  std::mt19937_64 rng(41);
  const std::size_t lengths[][3] = {{730000, 729000, 0}, {436000, 436000, 0}, {400000, 60000, 0},
                                    {126977, 126975, 0}, {126977, 126975, 1}, {436000, 436000, 1}};
  for (const auto& [an, bn, ones] : lengths) {
    const bool square = an == bn;
    const auto a = limbs(rng, an, ones);
    const auto b = square ? a : limbs(rng, bn, ones);
    std::vector<mp_limb_t> want(an + bn), got(an + bn, 0x5a5a5a5a);
    mpn_mul(want.data(), a.data(), static_cast<mp_size_t>(an), b.data(), static_cast<mp_size_t>(bn));
    if (!transform_multiply(got.data(), a.data(), an, square ? a.data() : b.data(), bn))
      GTEST_SKIP() << "no transform lanes here";
    EXPECT_TRUE(got == want) << an << " x " << bn;
    if (square) expect_square_in_place(a, want);
  }
}

// Powers long enough to be squared by transforms (a word, a long base with twos and a sign, a long
// odd base) against GMP's own power.
TEST(Transform, PowersMatchGmp) {
  Mpz long_base, odd;
  mpz_ui_pow_ui(long_base.get(), 3, 41);
  mpz_mul_2exp(long_base.get(), long_base.get(), 70);
  mpz_neg(long_base.get(), long_base.get());
  gmp_randstate_t state;
  gmp_randinit_default(state);
  mpz_urandomb(odd.get(), state, 3000);
  mpz_setbit(odd.get(), 0);
  gmp_randclear(state);
  const std::pair<Int, std::uint32_t> cases[] = {
      {Int(3), 4'000'001}, {long_base.to_int(), 100'001}, {odd.to_int(), 2'049}};
  for (const auto& [base, e] : cases) {
    Mpz want;
    mpz_pow_ui(want.get(), Mpz(base).get(), e);
    EXPECT_TRUE(Int::pow(base, e) == want.to_int()) << e;
  }
}

// Products by a factor transformed once against GMP's: operands up to the length prepared for,
// shorter ones, all ones.
TEST(Transform, PreparedFactorsMatchGmp) {
  std::mt19937_64 rng(7);
  for (const auto& [bn, product] : {std::pair<std::size_t, std::size_t>{3000, 6002}, {700, 5000}, {9000, 12000}}) {
    const auto b = limbs(rng, bn, false);
    const TransformedFactor f(b.data(), bn, product);
    if (!f) GTEST_SKIP() << "no transform lanes here";
    for (const std::size_t an : {product - bn, std::size_t{1}, (product - bn) / 3}) {
      const auto a = limbs(rng, an, an == 1);
      std::vector<mp_limb_t> want(an + bn), got(an + bn);
      // GMP's product takes the longer operand first.
      if (an > bn)
        mpn_mul(want.data(), a.data(), static_cast<mp_size_t>(an), b.data(), static_cast<mp_size_t>(bn));
      else
        mpn_mul(want.data(), b.data(), static_cast<mp_size_t>(bn), a.data(), static_cast<mp_size_t>(an));
      ASSERT_TRUE(multiply_transformed(got.data(), a.data(), an, f));
      EXPECT_EQ(got, want) << bn << " x " << an;
    }
    std::vector<mp_limb_t> too_long(product), out(2 * product);
    EXPECT_FALSE(multiply_transformed(out.data(), too_long.data(), product, f));
  }
}

// Long quotients and remainders against GMP's: reciprocals with and without steps of Newton's
// method, of the whole divisor and of its top, quotients in many chunks and in one, every sign and
// rounding, divisors of all ones and of a power of two, exact quotients and
// those one short of exact, where a reciprocal a unit off would show.
TEST(Transform, QuotientsMatchGmp) {
  if (!transform_available()) GTEST_SKIP() << "no transform lanes here";
  // Every quotient by one divisor after the first takes the reciprocal the first formed.
  ReciprocalReuse reuse;
  gmp_randstate_t state;
  gmp_randinit_default(state);
  auto random = [&](std::size_t limbs) {
    Mpz x;
    mpz_urandomb(x.get(), state, 64 * limbs - 13);
    mpz_setbit(x.get(), 64 * limbs - 14);
    return x;
  };
  const std::size_t sizes[][2] = {{30000, 5000}, {51000, 10000}, {40000, 25000}};
  for (const auto& [an, bn] : sizes)
    for (int kind = 0; kind < 5; ++kind) {
      Mpz a = random(an), b = random(bn);
      if (kind == 1) {  // all ones
        mpz_set_ui(b.get(), 0);
        mpz_setbit(b.get(), 64 * bn);
        mpz_sub_ui(b.get(), b.get(), 1);
      } else if (kind == 2) {  // a power of two
        mpz_set_ui(b.get(), 0);
        mpz_setbit(b.get(), 64 * bn - 1);
      } else if (kind >= 3) {  // exact, and one short of it
        Mpz q = random(an - bn);
        mpz_mul(a.get(), q.get(), b.get());
        if (kind == 4) mpz_sub_ui(a.get(), a.get(), 1);
      }
      for (int signs = 0; signs < 4; ++signs) {
        Mpz sa, sb, q, r, wq, wr;
        (signs & 1 ? mpz_neg : mpz_set)(sa.get(), a.get());
        (signs & 2 ? mpz_neg : mpz_set)(sb.get(), b.get());
        mpz_tdiv_qr(wq.get(), wr.get(), sa.get(), sb.get());
        divide_into(q.get(), r.get(), sa.get(), sb.get());
        EXPECT_EQ(mpz_cmp(q.get(), wq.get()), 0) << an << " / " << bn << " kind " << kind << " signs " << signs;
        EXPECT_EQ(mpz_cmp(r.get(), wr.get()), 0) << an << " / " << bn << " kind " << kind << " signs " << signs;
        if (kind == 0 || kind == 4) {
          mpz_fdiv_qr(wq.get(), wr.get(), sa.get(), sb.get());
          divide_into(q.get(), r.get(), sa.get(), sb.get(), Rounding::floor);
          EXPECT_TRUE(mpz_cmp(q.get(), wq.get()) == 0 && mpz_cmp(r.get(), wr.get()) == 0) << "floor, signs " << signs;
          mpz_cdiv_qr(wq.get(), wr.get(), sa.get(), sb.get());
          divide_into(q.get(), r.get(), sa.get(), sb.get(), Rounding::ceiling);
          EXPECT_TRUE(mpz_cmp(q.get(), wq.get()) == 0 && mpz_cmp(r.get(), wr.get()) == 0) << "ceiling, signs " << signs;
        }
        if (signs == 0) {  // into an operand
          mpz_tdiv_q(wq.get(), sa.get(), sb.get());
          divide_into(sa.get(), nullptr, sa.get(), sb.get());
          EXPECT_EQ(mpz_cmp(sa.get(), wq.get()), 0);
        }
      }
    }
  gmp_randclear(state);
}

// Quotients alone, against GMP's: long ones shorter than their divisors and short ones of long
// divisors (from the operands' top limbs), and ones a limb shorter than their divisors; every sign
// and rounding, exact quotients and those one short of exact, where the top limbs alone leave the
// quotient open.
TEST(Transform, ShortQuotientsMatchGmp) {
  if (!transform_available()) GTEST_SKIP() << "no transform lanes here";
  gmp_randstate_t state;
  gmp_randinit_default(state);
  auto random = [&](std::uint64_t bits) {
    Mpz x;
    mpz_urandomb(x.get(), state, bits);
    mpz_setbit(x.get(), bits);
    return x;
  };
  const std::uint64_t sizes[][2] = {{64 * 20500, 64 * 25500}, {100, 64 * 30000}, {64 * 12000 - 50, 64 * 12000}};
  for (const auto& [qbits, bbits] : sizes)
    for (int kind = 0; kind < 3; ++kind) {
      Mpz a = random(qbits + bbits), b = random(bbits);
      if (kind >= 1) {
        Mpz q = random(qbits);
        mpz_mul(a.get(), q.get(), b.get());
        if (kind == 2) mpz_sub_ui(a.get(), a.get(), 1);
      }
      const Rounding roundings[] = {Rounding::zero, Rounding::floor, Rounding::ceiling};
      void (*const gmp[])(mpz_ptr, mpz_srcptr, mpz_srcptr) = {mpz_tdiv_q, mpz_fdiv_q, mpz_cdiv_q};
      for (int signs = 0; signs < 4; ++signs) {
        Mpz sa, sb, q, want;
        (signs & 1 ? mpz_neg : mpz_set)(sa.get(), a.get());
        (signs & 2 ? mpz_neg : mpz_set)(sb.get(), b.get());
        for (int k = 0; k < 3; ++k) {
          gmp[k](want.get(), sa.get(), sb.get());
          divide_into(q.get(), nullptr, sa.get(), sb.get(), roundings[k]);
          EXPECT_EQ(mpz_cmp(q.get(), want.get()), 0)
              << qbits << " / " << bbits << " bits, kind " << kind << " signs " << signs << " rounding " << k;
        }
      }
    }
  // A dividend shorter than the divisor.
  Mpz a = random(640), b = random(64 * 30000), q;
  mpz_neg(a.get(), a.get());
  divide_into(q.get(), nullptr, a.get(), b.get(), Rounding::floor);
  EXPECT_EQ(mpz_cmp_si(q.get(), -1), 0);
  gmp_randclear(state);
}

// Products by one factor transformed once against GMP's: every sign, into the operand, and an
// operand longer than the factor was prepared for.
TEST(Transform, ProductsByOneFactorMatchGmp) {
  gmp_randstate_t state;
  gmp_randinit_default(state);
  Mpz y, x, got, want;
  mpz_urandomb(y.get(), state, 64 * 3000);
  mpz_neg(y.get(), y.get());
  const ProductsBy by(y.get(), 6000);
  for (const std::size_t limbs : {10ul, 1500ul, 6000ul, 9000ul}) {
    mpz_urandomb(x.get(), state, 64 * limbs);
    for (int sign = 0; sign < 2; ++sign) {
      mpz_neg(x.get(), x.get());
      mpz_mul(want.get(), x.get(), y.get());
      by.into(got.get(), x.get());
      EXPECT_EQ(mpz_cmp(got.get(), want.get()), 0) << limbs << " limbs";
      by.into(x.get(), x.get());
      EXPECT_EQ(mpz_cmp(x.get(), want.get()), 0) << "into the operand, " << limbs << " limbs";
      mpz_divexact(x.get(), x.get(), y.get());
    }
  }
  gmp_randclear(state);
}

// Polynomial products from each coefficient's transforms against the coefficient products summed
// by GMP: signs mixed (the signed sums' offset), zero and short coefficients, squares, all-ones
// coefficients (the sums nearest their bound), and lengths on the pool.
TEST(Transform, PolynomialProductsMatchGmp) {
  std::mt19937_64 rng(53);
  struct Case {
    std::size_t na, nb, limbs;
    bool square, ones;
  };
  const Case cases[] = {{2, 2, 40, true, false}, {4, 3, 900, false, false}, {5, 5, 3000, true, true},
                        {11, 11, 700, true, false}, {3, 7, 20, false, true}, {2, 3, 150000, false, false}};
  for (const auto& c : cases) {
    auto poly = [&](std::size_t n) {
      std::vector<Mpz> p(n);
      for (std::size_t i = 0; i < n; ++i) {
        if (!c.ones && i == 1) continue;  // a zero coefficient
        const std::size_t len = c.ones || i % 3 ? c.limbs : c.limbs / 2 + 1;
        const auto l = limbs(rng, len, c.ones);
        mpz_import(p[i].get(), len, -1, sizeof(mp_limb_t), 0, 0, l.data());
        if (c.ones ? i % 2 : rng() % 2) mpz_neg(p[i].get(), p[i].get());
      }
      return p;
    };
    const auto a = poly(c.na);
    const auto b = c.square ? std::vector<Mpz>() : poly(c.nb);
    const auto& bb = c.square ? a : b;
    std::vector<__mpz_struct> va, vb;
    for (const auto& x : a) va.push_back(*x.get());
    for (const auto& x : bb) vb.push_back(*x.get());
    const std::size_t n = va.size() + vb.size() - 1;
    std::vector<Mpz> want(n);
    for (std::size_t i = 0; i < va.size(); ++i)
      for (std::size_t j = 0; j < vb.size(); ++j) mpz_addmul(want[i + j].get(), &va[i], &vb[j]);
    std::vector<__mpz_struct> got(n);
    for (auto& x : got) mpz_init(&x);
    const __mpz_struct* bp = c.square ? va.data() : vb.data();
    const bool ran = transform_polynomial_product(va.data(), va.size(), bp, vb.size(), got.data());
    for (std::size_t k = 0; ran && k < n; ++k)
      EXPECT_EQ(mpz_cmp(&got[k], want[k].get()), 0) << c.na << " x " << c.nb << " limbs " << c.limbs << " at " << k;
    for (auto& x : got) mpz_clear(&x);
    if (!ran) GTEST_SKIP() << "no transform lanes here";
  }
}

}  // namespace
}  // namespace gy
