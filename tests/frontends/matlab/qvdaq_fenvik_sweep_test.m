% A multiband lock-in (dev12000, Cap'n Proto only) swept from qvDAQ as a user would: an oscillator
% sweep and an RF sweep across synthesizer bands, each read back as complex demodulator data and
% compared with the simulated resonator H(f) = gain / (1 + i q (f / centre - centre / f)).

qvtest_connect();
demod = '/dev12000/demods/0/sample';
% At the default 10 kSa/s, a sanitized client and server on a small, busy machine fell behind the
% stream, and every point then waited out the backlog.
qvDAQ('setDouble', '/dev12000/demods/0/rate', 1e3);

% name, grid node, start, stop, points, centre, q, gain, centre frequencies of the points
cases = {
  'oscillator', 'oscs/0/freq', 2e5, 8e5, 7, 5e5, 10, 0.5, [];
  'rf bands', '/dev12000/multiband/sigins0/oscs0', 1.0e9, 1.2e9, 3, 1.1e9, 5, 0.5, [1.1e9 1.2e9 1.3e9];
};
for c = 1:rows(cases)
  [name, gridnode, start, stop, points, centre, q, gain, centres] = cases{c, :};
  qvDAQ('setDouble', '/qv/sim/resonator/centerfreq', centre);
  qvDAQ('setDouble', '/qv/sim/resonator/q', q);
  qvDAQ('setDouble', '/qv/sim/resonator/gain', gain);

  h = qvDAQ('sweep');
  qvDAQ('set', h, 'device', 'dev12000');
  qvDAQ('set', h, 'gridnode', gridnode);
  qvDAQ('set', h, 'start', start);
  qvDAQ('set', h, 'stop', stop);
  qvDAQ('set', h, 'samplecount', points);
  qvDAQ('subscribe', h, demod);
  qvtest_run_to_end(h, name);

  r = qvDAQ('read', h);
  qvtest_expect_fields(r.dev12000, {'demods'}, [name ': the sweep result']);
  s = r.dev12000.demods(1).sample;
  if iscell(s)
    s = s{end};
  end
  f = linspace(start, stop, points);
  qvtest_check(isequal(size(s.grid), size(f)) && max(abs(s.grid - f)) <= 1e-9 * stop, ...
               sprintf('%s: a linear grid of %d points', name, points));
  qvtest_check(s.sampleformat == 3, sprintf('%s: complex data, sample format %d', name, s.sampleformat));
  if isempty(centres)
    qvtest_check(all(isnan(s.centerfrequency)), [name ': no centre frequency is known']);
  else
    qvtest_check(isequal(s.centerfrequency, centres), [name ': the band centre of each point']);
  end
  H = gain ./ (1 + 1i * q * (f / centre - centre ./ f));
  z = s.x + 1i * s.y;
  qvtest_check(max(abs(z - H)) < 1e-3, sprintf('%s: x + iy as the model (off by %g)', name, max(abs(z - H))));
  qvtest_check(max(abs(s.r - abs(H))) < 1e-3, [name ': magnitude as the model']);
  qvDAQ('clear', h);
end

disp('qvDAQ test passed: qvdaq_fenvik_sweep_test');
