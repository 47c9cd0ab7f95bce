% The simulator's page names nodes that the simulated server has, and its resonator answers as the
% page's formula says, with the phase sign it gives.

here = fileparts(mfilename('fullpath'));
root = fileparts(fileparts(fileparts(here)));
page = fileread(fullfile(root, 'docs', 'simulator.md'));

% Every full /qv/sim/ path of the page, and each table row's names under a "/qv/sim/<part>/*" heading.
documented = regexp(page, '/qv/sim/[a-z]+/[a-z/]*[a-z]', 'match');
sections = regexp(page, '\n## [^\n]*`/qv/sim/([a-z]+)/\*`[^\n]*\n(.*?)(?=\n## |$)', 'tokens');
qvtest_check(numel(sections) == 4, sprintf('resonator, signal, scope and faults sections: %d', numel(sections)));
for k = 1:numel(sections)
  [part, body] = sections{k}{:};
  rows = regexp(body, '\n\| ([^|]*)\|', 'tokens');
  for r = 1:numel(rows)
    for name = regexp(rows{r}{1}, '`([a-z]+)`', 'tokens')
      documented{end + 1} = ['/qv/sim/' part '/' name{1}{1}];
    end
  end
end
documented = unique(documented);
qvtest_check(numel(documented) >= 30, sprintf('the page documents %d nodes', numel(documented)));

qvtest_connect();
listed = lower(qvDAQ('listNodes', '/qv/sim/', 7));
for k = 1:numel(documented)
  qvtest_check(any(strcmp(listed, documented{k})), ['the server has ' documented{k}]);
end
for k = 1:numel(listed)
  qvtest_check(any(strcmp(documented, listed{k})), ['the page documents ' listed{k}]);
end

% The resonator: x + i y = R H(f), H(f) = gain / (1 + i q (f/c - c/f)); below the centre the phase is
% positive, above it negative.
f = qvDAQ('getDouble', '/dev2345/oscs/0/freq');
R = qvDAQ('getDouble', '/dev2345/sigouts/0/amplitudes/0');
qvDAQ('setInt', '/dev2345/demods/0/enable', 1);
qvDAQ('setDouble', '/dev2345/demods/0/phaseshift', 0);
q = 5;
qvDAQ('setDouble', '/qv/sim/resonator/q', q);
qvDAQ('setDouble', '/qv/sim/resonator/gain', 2);
for c = [1.05 * f, f / 1.05]
  qvDAQ('setDouble', '/qv/sim/resonator/centerfreq', c);
  expected = R * 2 / (1 + 1i * q * (f / c - c / f));
  deadline = time() + 30;
  measured = NaN;
  while ~(abs(measured - expected) < 1e-3 * abs(expected)) && time() < deadline
    s = qvDAQ('getSample', '/dev2345/demods/0/sample');
    measured = s.x + 1i * s.y;
    pause(0.02);
  end
  qvtest_check(abs(measured - expected) < 1e-3 * abs(expected), ...
               sprintf('centre %g: %g%+gi, expected %g%+gi', c, real(measured), imag(measured), ...
                       real(expected), imag(expected)));
  qvtest_check(sign(angle(measured)) == sign(c - f), sprintf('centre %g: phase %g', c, angle(measured)));
end
qvDAQ('setDouble', '/qv/sim/resonator/gain', 0);

disp('qvDAQ test passed: qvdaq_simulator_doc_test');
