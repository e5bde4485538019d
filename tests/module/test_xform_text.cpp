// Placement text is written without printf while the decimal point is '.':
// every number must still read exactly as printf's "%.15g" writes it.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "ZEPKioEafWriter.h"

namespace {

// printf's text of the twelve numbers after the zero rule of placements.
std::string PrintfText(const double coefficients[12]) {
  std::string text;
  for (int i = 0; i < 12; ++i) {
    double value = std::fabs(coefficients[i]) < 1e-12 ? 0.0 : coefficients[i];
    char number[64];
    std::snprintf(number, sizeof number, "%.15g", value);
    if (i > 0) text += ' ';
    text += number;
  }
  return text;
}

TEST(XFormText, AwkwardNumbersReadAsPrintfWritesThem) {
  const double awkward[] = {
      0.1, 1e-5, 1e-4, 1e21, 1e22, 123456789012345678.0, -0.0, 0.0, 1.0 / 3.0, -2.0 / 3.0,
      std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(), DBL_MIN, DBL_MAX, -DBL_MAX,
      1e-12, -1e-12, 9.99999999999999e-13, 1.0000000000000002e-12, 999999999999999.0, 1e15, 999999999999999.4,
      999999999999999.5, 0.000123456789012345, 0.0001, 0.00009999999999999999, 1e16, 1234567890123456.0, 5e-324,
      2.2250738585072009e-308, 0.5, 2.5, 1e100, 1.5e-300, 4.35, 0.3, 1e-7, 100.0, 1e14, 12345.678901234567,
      -123.456, std::nextafter(1.0, 2.0), std::nextafter(1.0, 0.0), 0.9999999999999995, 9.999999999999995,
      // Whole numbers on both sides of fifteen digits.
      1.0, -1.0, 2.0, 10.0, -250.0, 123456789012345.0, -999999999999999.0, 1e15 + 2, 4503599627370496.0,
      9007199254740993.0, 1e18, -1e300, std::nextafter(1e15, 0.0),
  };
  for (double value : awkward) {
    for (int position : {0, 5, 11}) {
      double coefficients[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
      coefficients[position] = value;
      EXPECT_EQ(ZEPKioEafWriter::FormatXFormElements(coefficients).Str(), PrintfText(coefficients))
          << "value " << value << " at " << position;
    }
  }
}

TEST(XFormText, RandomNumbersReadAsPrintfWritesThem) {
  // Random bit patterns cover every exponent; scaled values cover the
  // magnitudes placements have (rotations and translations in millimetres).
  std::mt19937_64 random(20261222);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> decade(-16, 22);
  for (int round = 0; round < 20000; ++round) {
    double coefficients[12];
    for (int i = 0; i < 12; ++i) {
      if (i % 2 == 0) {
        std::uint64_t bits = random();
        std::memcpy(&coefficients[i], &bits, sizeof bits);
        if (!std::isfinite(coefficients[i])) coefficients[i] = 0.25;
      } else {
        coefficients[i] = unit(random) * std::pow(10.0, decade(random));
      }
    }
    ASSERT_EQ(ZEPKioEafWriter::FormatXFormElements(coefficients).Str(), PrintfText(coefficients)) << "round " << round;
  }
}

TEST(XFormText, NumbersThatAreNotFiniteStillReadAsPrintfWritesThem) {
  const double values[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  for (double value : values) {
    double coefficients[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, value};
    EXPECT_EQ(ZEPKioEafWriter::FormatXFormElements(coefficients).Str(), PrintfText(coefficients)) << value;
  }
}

}  // namespace
