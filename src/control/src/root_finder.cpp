// The three-stage Jenkins-Traub root finder for real coefficients (ACM TOMS Algorithm 493) with
// this library's choices of scaling, shifts, step counts and root order. Working storage is fixed
// arrays on the stack; the stages share it through one state object.

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "quvane/control/polynomial.hpp"
#include "quvane/foundation/logging.hpp"

namespace quvane::control {

namespace {

constexpr int kSize = MAXDEGREE + 1;
constexpr double kEps = DBL_EPSILON;
constexpr double kCos94 = -0.06975647374412534;
constexpr double kSin94 = 0.9975640502598242;

struct QuadraticRoots {
  double sr = 0, si = 0, lr = 0, li = 0;
};

// The smaller-modulus root goes to (sr, si); a complex pair puts its positive imaginary part first.
QuadraticRoots solveQuadratic(double a, double b1, double c) {
  QuadraticRoots r;
  if (a == 0) {
    if (b1 != 0) {
      r.sr = -(c / b1);
    }
    return r;
  }
  if (c == 0) {
    r.lr = -(b1 / a);
    return r;
  }
  const double h = b1 / 2.0;
  double e = 0;
  double d = 0;
  if (std::fabs(h) < std::fabs(c)) {
    e = c >= 0 ? a : -a;
    e = h * (h / std::fabs(c)) - e;
    d = std::sqrt(std::fabs(e)) * std::sqrt(std::fabs(c));
  } else {
    e = 1.0 - (a / h) * (c / h);
    d = std::sqrt(std::fabs(e)) * std::fabs(h);
  }
  if (e >= 0) {
    if (h >= 0) {
      d = -d;
    }
    r.lr = (d - h) / a;
    if (r.lr != 0) {
      r.sr = (c / r.lr) / a;
    }
  } else {
    r.sr = r.lr = -(h / a);
    r.si = std::fabs(d / a);
    r.li = -r.si;
  }
  return r;
}

class RootFinder {
 public:
  // Divides the n + 1 coefficients of `in` by x^2 + u x + v into q with the remainder terms a, b.
  static void quadraticDivide(int count, double u, double v, const double* in, double* q, double& a, double& b) {
    q[0] = b = in[0];
    q[1] = a = in[1] - b * u;
    for (int i = 2; i < count; ++i) {
      q[i] = in[i] - (a * u + b * v);
      b = a;
      a = q[i];
    }
  }

  int computeScalars() {
    quadraticDivide(n, u, v, k, qk, c, d);
    if (std::fabs(c) <= 100.0 * kEps * std::fabs(k[n - 1]) && std::fabs(d) <= 100.0 * kEps * std::fabs(k[n - 2])) {
      return 3;
    }
    h = v * b;
    if (std::fabs(d) >= std::fabs(c)) {
      e = a / d;
      f = c / d;
      g = u * b;
      a3 = e * (g + a) + h * (b / d);
      a1 = f * b - a;
      a7 = h + (f + u) * a;
      return 2;
    }
    e = a / c;
    f = d / c;
    g = e * u;
    a3 = e * a + (g + h / c) * b;
    a1 = b - a * (d / c);
    a7 = g * d + h * f + a;
    return 1;
  }

  void nextKPoly(int type) {
    if (type == 3) {
      k[0] = k[1] = 0.0;
      for (int i = 2; i < n; ++i) {
        k[i] = qk[i - 2];
      }
      return;
    }
    const double m = type == 1 ? b : a;
    if (std::fabs(a1) > 10.0 * kEps * std::fabs(m)) {
      a7 /= a1;
      a3 /= a1;
      k[0] = qp[0];
      k[1] = qp[1] - a7 * qp[0];
      for (int i = 2; i < n; ++i) {
        k[i] = a3 * qk[i - 2] - a7 * qp[i - 1] + qp[i];
      }
    } else {
      k[0] = 0.0;
      k[1] = -a7 * qp[0];
      for (int i = 2; i < n; ++i) {
        k[i] = a3 * qk[i - 2] - a7 * qp[i - 1];
      }
    }
  }

  // The next shift quadratic estimated from the current K polynomial.
  void estimateQuadratic(int type, double& ui, double& vi) const {
    ui = vi = 0.0;
    if (type == 3) {
      return;
    }
    double a4 = 0;
    double a5 = 0;
    if (type != 2) {
      a4 = a + u * b + h * f;
      a5 = c + (u + v * f) * d;
    } else {
      a4 = (a + g) * f + h;
      a5 = (f + u) * c + v * d;
    }
    const double b1 = -(k[n - 1] / p[n]);
    const double b2 = -(k[n - 2] + b1 * p[n - 1]) / p[n];
    const double c1 = v * b2 * a1;
    const double c2 = b1 * a7;
    const double c3 = b1 * b1 * a3;
    const double c4 = c1 - (c2 + c3);
    const double temp = a5 + b1 * a4 - c4;
    if (temp != 0.0) {
      ui = u - (u * (c3 + c2) + v * (b1 * a1 + b2 * a7)) / temp;
      vi = v * (1.0 + c4 / temp);
    }
  }

  // Third stage on a quadratic factor; the shift quadratic (u, v) of the caller is kept.
  int quadraticIteration(double uu, double vv) {
    const double savedU = u;
    const double savedV = v;
    u = uu;
    v = vv;
    int found = 0;
    int steps = 0;
    bool stallEscapeUsed = false;
    double relstp = 1.0;
    double omp = 0.0;
    double vi = 0.0;
    do {
      found_ = solveQuadratic(1.0, u, v);
      if (std::fabs(std::fabs(found_.sr) - std::fabs(found_.lr)) > 0.01 * std::fabs(found_.lr)) {
        break;
      }
      quadraticDivide(n + 1, u, v, p, qp, a, b);
      const double mp = std::fabs(a - found_.sr * b) + std::fabs(found_.si * b);
      const double zm = std::sqrt(std::fabs(v));
      double ee = 2.0 * std::fabs(qp[0]);
      const double t = -found_.sr * b;
      for (int i = 1; i < n; ++i) {
        ee = ee * zm + std::fabs(qp[i]);
      }
      ee = ee * zm + std::fabs(a + t);
      ee = (9.0 * ee + 2.0 * std::fabs(t) - 7.0 * (std::fabs(a + t) + zm * std::fabs(b))) * kEps;
      if (mp <= 20.0 * ee) {
        found = 2;
        break;
      }
      ++steps;
      if (steps > 20) {
        break;
      }
      if (steps >= 2 && relstp <= 0.01 && mp >= omp && !stallEscapeUsed) {
        // A cluster stalls the convergence: five fixed-shift steps near it.
        relstp = relstp < kEps ? std::sqrt(kEps) : std::sqrt(relstp);
        u -= u * relstp;
        v += v * relstp;
        quadraticDivide(n + 1, u, v, p, qp, a, b);
        for (int i = 0; i < 5; ++i) {
          nextKPoly(computeScalars());
        }
        stallEscapeUsed = true;
        steps = 0;
      }
      omp = mp;
      nextKPoly(computeScalars());
      const int type = computeScalars();
      double ui = 0;
      estimateQuadratic(type, ui, vi);
      if (vi != 0) {
        relstp = std::fabs((vi - v) / vi);
        u = ui;
        v = vi;
      }
    } while (vi != 0);
    u = savedU;
    v = savedV;
    return found;
  }

  // Third stage on a real root from s; sets nearDouble when a cluster near the real axis calls for
  // the quadratic iteration instead.
  int realIteration(double& sss, bool& nearDouble) {
    nearDouble = false;
    double s = sss;
    double omp = 0.0;
    double t = 1.0;
    int steps = 0;
    for (;;) {
      double pv = p[0];
      qp[0] = pv;
      for (int i = 1; i <= n; ++i) {
        qp[i] = pv = pv * s + p[i];
      }
      const double mp = std::fabs(pv);
      const double ms = std::fabs(s);
      double ee = 0.5 * std::fabs(qp[0]);
      for (int i = 1; i <= n; ++i) {
        ee = ee * ms + std::fabs(qp[i]);
      }
      if (mp <= 20.0 * kEps * (2 * ee - mp)) {
        found_ = QuadraticRoots{s, 0.0, 0.0, 0.0};
        return 1;
      }
      if (steps != 0) {
        if (steps == 10) {
          return 0;
        }
        if (std::fabs(t) <= 0.001 * std::fabs(s - t) && mp > omp) {
          nearDouble = true;
          sss = s;
          return 0;
        }
      }
      omp = mp;
      double kv = k[0];
      qk[0] = kv;
      for (int i = 1; i < n; ++i) {
        qk[i] = kv = kv * s + k[i];
      }
      if (std::fabs(kv) > std::fabs(k[n - 1]) * 10.0 * kEps) {
        const double tt = -(pv / kv);
        k[0] = qp[0];
        for (int i = 1; i < n; ++i) {
          k[i] = tt * qk[i - 1] + qp[i];
        }
      } else {
        k[0] = 0.0;
        for (int i = 1; i < n; ++i) {
          k[i] = qk[i - 1];
        }
      }
      kv = k[0];
      for (int i = 1; i < n; ++i) {
        kv = kv * s + k[i];
      }
      t = std::fabs(kv) > std::fabs(k[n - 1]) * 10.0 * kEps ? -(pv / kv) : 0.0;
      s += t;
      ++steps;
    }
  }

  // Second stage with the shift quadratic (u, v); returns the number of roots found (0, 1 or 2).
  int fixedShiftStage(int l2, double sr) {
    double betav = 0.25;
    double betas = 0.25;
    double oss = sr;
    double ovv = v;
    double otv = 1.0;
    double ots = 1.0;
    bool allowReal = true;
    quadraticDivide(n + 1, u, v, p, qp, a, b);
    int type = computeScalars();
    for (int j = 0; j < l2; ++j) {
      nextKPoly(type);
      type = computeScalars();
      double ui = 0;
      double vi = 0;
      estimateQuadratic(type, ui, vi);
      const double vv = vi;
      const double ss = k[n - 1] != 0.0 ? -p[n] / k[n - 1] : 0.0;
      double tv = 1.0;
      double ts = 1.0;
      if (j != 0 && type != 3) {
        if (vv != 0.0) {
          tv = std::fabs((vv - ovv) / vv);
        }
        if (ss != 0.0) {
          ts = std::fabs((ss - oss) / ss);
        }
        const double tvv = tv < otv ? tv * otv : 1.0;
        const double tss = ts < ots ? ts * ots : 1.0;
        const bool vpass = tvv < betav;
        const bool spass = tss < betas;
        if (spass || vpass) {
          double savedK[kSize];
          for (int i = 0; i < n; ++i) {
            savedK[i] = k[i];
          }
          double s = ss;
          bool realTried = false;
          bool quadraticTried = false;
          bool firstPass = true;
          for (;;) {
            const bool straightToReal = firstPass && spass && (!vpass || tss < tvv);
            firstPass = false;
            if (!straightToReal) {
              const int found = quadraticIteration(ui, vi);
              if (found > 0) {
                return found;
              }
              allowReal = true;
              quadraticTried = true;
              betav *= 0.25;
              if (realTried || !spass) {
                allowReal = false;
              } else {
                for (int i = 0; i < n; ++i) {
                  k[i] = savedK[i];
                }
              }
            }
            if (allowReal) {
              const int found = realIteration(s, allowReal);
              if (found > 0) {
                return found;
              }
              realTried = true;
              betas *= 0.25;
              if (allowReal) {
                ui = -(s + s);
                vi = s * s;
              }
            }
            for (int i = 0; i < n; ++i) {
              k[i] = savedK[i];
            }
            if (!vpass || quadraticTried) {
              break;
            }
          }
          quadraticDivide(n + 1, u, v, p, qp, a, b);
          type = computeScalars();
        }
      }
      ovv = vv;
      oss = ss;
      otv = tv;
      ots = ts;
    }
    return 0;
  }

  const QuadraticRoots& found() const { return found_; }

  double p[kSize] = {};
  double qp[kSize] = {};
  double k[kSize] = {};
  double qk[kSize] = {};
  int n = 0;
  double u = 0, v = 0;

 private:
  double a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0, h = 0;
  double a1 = 0, a3 = 0, a7 = 0;
  QuadraticRoots found_;
};

void store(double* re, double* im, int at, double r, double i) {
  re[at] = r;
  im[at] = i;
}

bool allFinite(const double* c, int n) {
  return std::all_of(c, c + n + 1, [](double v) { return std::isfinite(v); });
}

// Roots of a polynomial with a coefficient that is not finite are not numbers, and the iterations
// would never meet their tests on them.
void storeNotANumber(double* re, double* im, int from, int to) {
  for (int i = from; i < to; ++i) store(re, im, i, std::nan(""), std::nan(""));
}

}  // namespace

void findRealPolyRoots(const double* coefficients, int& degree, double* re, double* im) {
  if (degree > MAXDEGREE) {
    QV_LOG(error) << "Polynom root finding terminated. The entered Degree is greater than MAXDEGREE.";
    degree = -1;
    return;
  }
  if (coefficients[0] == 0) {
    QV_LOG(warning) << "Polynom root finding terminated. The leading coefficient is zero. No further action taken.";
    degree = 0;
    return;
  }
  if (!allFinite(coefficients, degree)) {
    storeNotANumber(re, im, 0, degree);
    return;
  }
  RootFinder rf;
  int n = degree;
  while (coefficients[n] == 0) {
    store(re, im, degree - n, 0.0, 0.0);
    --n;
  }
  for (int i = 0; i <= n; ++i) {
    rf.p[i] = coefficients[i];
  }
  double xx = 0.7071067811865476;
  double yy = -xx;
  double pt[kSize];
  while (n >= 1) {
    double* p = rf.p;
    // Deflation can overflow on a finite polynomial too.
    if (!allFinite(p, n)) {
      storeNotANumber(re, im, degree - n, degree);
      return;
    }
    if (n == 1) {
      store(re, im, degree - 1, -p[1] / p[0], 0.0);
      return;
    }
    if (n == 2) {
      const QuadraticRoots q = solveQuadratic(p[0], p[1], p[2]);
      store(re, im, degree - 2, q.sr, q.si);
      store(re, im, degree - 1, q.lr, q.li);
      return;
    }
    // Scale by a power of two against overflow and undetected underflow.
    double largest = 0.0;
    double smallest = DBL_MAX;
    for (int i = 0; i <= n; ++i) {
      const double x = std::fabs(p[i]);
      if (x > largest) {
        largest = x;
      }
      if (x != 0 && x < smallest) {
        smallest = x;
      }
    }
    double sc = (DBL_MIN / kEps) / smallest;
    if ((sc <= 1.0 && largest >= 10) || (sc > 1.0 && DBL_MAX / sc >= largest)) {
      if (sc == 0) {
        sc = DBL_MIN;
      }
      const int l = static_cast<int>(std::log(sc) / std::log(2.0) + 0.5);
      const double factor = std::pow(2.0, l);
      if (factor != 1.0) {
        for (int i = 0; i <= n; ++i) {
          p[i] *= factor;
        }
      }
    }
    // Lower bound of the root moduli (Cauchy), refined by Newton steps.
    for (int i = 0; i <= n; ++i) {
      pt[i] = std::fabs(p[i]);
    }
    pt[n] = -pt[n];
    double x = std::exp((std::log(-pt[n]) - std::log(pt[0])) / n);
    if (pt[n - 1] != 0) {
      const double xm = -pt[n] / pt[n - 1];
      if (xm < x) {
        x = xm;
      }
    }
    for (;;) {
      const double xm = 0.1 * x;
      double ff = pt[0];
      for (int i = 1; i <= n; ++i) {
        ff = ff * xm + pt[i];
      }
      if (ff <= 0) {
        break;
      }
      x = xm;
    }
    double dx = 0;
    do {
      double ff = pt[0];
      double df = ff;
      for (int i = 1; i < n; ++i) {
        ff = x * ff + pt[i];
        df = x * df + ff;
      }
      ff = x * ff + pt[n];
      dx = ff / df;
      x -= dx;
    } while (std::fabs(dx / x) > 0.005);
    const double bnd = x;

    // The derivative as the first K polynomial, then five steps without shift.
    double* k = rf.k;
    k[0] = p[0];
    for (int i = 1; i < n; ++i) {
      k[i] = (n - i) * p[i] / n;
    }
    const double aa = p[n];
    const double bb = p[n - 1];
    bool zerok = k[n - 1] == 0;
    for (int step = 0; step < 5; ++step) {
      const double cc = k[n - 1];
      if (zerok) {
        for (int i = n - 1; i >= 1; --i) {
          k[i] = k[i - 1];
        }
        k[0] = 0;
        zerok = k[n - 1] == 0;
      } else {
        const double t = -aa / cc;
        for (int i = n - 1; i >= 1; --i) {
          k[i] = t * k[i - 1] + p[i];
        }
        k[0] = p[0];
        zerok = std::fabs(k[n - 1]) <= std::fabs(bb) * kEps * 10.0;
      }
    }
    double savedK[kSize];
    for (int i = 0; i < n; ++i) {
      savedK[i] = k[i];
    }
    rf.n = n;
    int found = 0;
    for (int cnt = 1; cnt <= 20; ++cnt) {
      // Each shift is a point of modulus bnd rotated by 94 degrees from the previous one.
      const double xxx = kCos94 * xx - kSin94 * yy;
      yy = kSin94 * xx + kCos94 * yy;
      xx = xxx;
      const double sr = bnd * xx;
      rf.u = -2 * sr;
      rf.v = bnd;
      found = rf.fixedShiftStage(20 * cnt, sr);
      if (found != 0) {
        const int at = degree - n;
        store(re, im, at, rf.found().sr, rf.found().si);
        if (found == 2) {
          store(re, im, at + 1, rf.found().lr, rf.found().li);
        }
        n -= found;
        for (int i = 0; i <= n; ++i) {
          p[i] = rf.qp[i];
        }
        break;
      }
      for (int i = 0; i < n; ++i) {
        k[i] = savedK[i];
      }
    }
    if (found == 0) {
      QV_LOG(warning) << "Polynom root finding terminated. No convergence after 20 shifts.";
      degree -= n;
      return;
    }
  }
}

}  // namespace quvane::control
