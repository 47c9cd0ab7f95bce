% Builds the PID advisor's modelled loop from its settings with Octave's control package and
% prints, per input line, the closed-loop -3 dB bandwidth (Hz), the phase margin (degrees) and the
% gain-crossover frequency (Hz) of the loop with its dead times as a Pade factor.
%
% Input: one loop per line, the fields of `names` below in order. Called as
%   octave-cli pid_loop_reference.m <input file>
pkg load control;
names = {'inputType','outputType','sameChannel','inputSel','harmonic','order','tau','P','I','D', ...
         'dlimit','rate','source','K','B','F','Z','Q','dutDelay','inputDelay','inputFilterDelay', ...
         'inputFilterFreq','demodDelay','outputDelay','outputExtraDelay','outputFilterDelay', ...
         'outputFilterFreq','derivLimitFreq','invertPhase'};
args = argv();
loops = dlmread(args{1});
s = tf('s');
for r = 1:rows(loops)
  v = cell2struct(num2cell(loops(r, :)), names, 2);
  delay = 0;
  lowpass = @(f) (2*pi*f)^2 / (s^2 + 2*0.706*(2*pi*f)*s + (2*pi*f)^2);
  if v.inputType == 1
    input = lowpass(v.inputFilterFreq); delay += v.inputFilterDelay; demod = tf(1);
  else
    input = tf(1); delay += v.inputDelay;
    k = 2^(-0.5/v.order);
    if v.inputSel == 3, k = 1; end
    demod = (k / (v.tau*s + 1))^v.order; delay += v.demodDelay;
  end
  td = max(1/(2*pi*v.derivLimitFreq), v.dlimit);
  pid = v.P + v.I/s + v.D*s/(td*s + 1); delay += 0.5/v.rate;
  switch v.outputType
    case {0, 4}
      out = tf(1); delay += v.outputDelay;
    case 1
      out = tf(v.harmonic); delay += v.outputDelay + v.outputExtraDelay;
    case 2
      g = 1; if v.inputSel == 3 && v.sameChannel, g = -1; end
      out = tf(g*v.harmonic); delay += v.outputDelay + v.outputExtraDelay;
    case 3
      out = lowpass(v.outputFilterFreq); delay += v.outputFilterDelay;
    otherwise
      out = tf(1);
  end
  sigma = 360; if v.invertPhase, sigma = -360; end
  switch v.source
    case 0, dut = tf(v.K);
    case 1, dut = v.K / (s/(2*pi*v.B) + 1);
    case 2, w = 2*pi*v.B; dut = v.K*w^2 / (s^2 + 2*v.Z*w*s + w^2);
    case 3, t = v.Q/(pi*v.F); dut = sigma*t / (t*s + 1);
    case 4, dut = sigma / s;
    case 5, dut = 360*v.K / (s*(s/(2*pi*v.B) + 1));
    case 6, F = v.F; if F <= 0, F = 1e-6; end; t = v.Q/(pi*F); dut = v.K / (t*s + 1);
  end
  delay += v.dutDelay;
  % Pade factor of the whole loop's dead time, order min(ceil(T + 3), 10).
  N = 0; if delay > 0, N = min(ceil(delay + 3), 10); end
  q = zeros(1, N + 1); q(1) = 1;
  for j = 1:N
    q(j + 1) = q(j) * (N - j + 1) * delay / ((2*N - j + 1) * j);
  end
  padeDen = fliplr(q);
  padeNum = fliplr(q .* (-1).^(0:N));
  L = minreal(pid * out * dut * input * demod, 1e-12) * tf(padeNum, padeDen);
  C = feedback(L, 1);
  g = dcgain(C);
  level = 0.7079457843841379 * abs(g);
  mag = @(w) abs(squeeze(freqresp(C, w)));
  grid = logspace(-4, 11, 6000);
  m = mag(grid);
  i = find(m < level, 1);
  if isempty(i) || isinf(g)
    bw = Inf;
  else
    bw = fzero(@(w) mag(w) - level, [grid(max(i - 1, 1)) grid(i)], optimset('TolX', 1e-14)) / (2*pi);
  end
  [gm, pm, wg, wp] = margin(L);
  printf('%.15g %.15g %.15g\n', bw, pm, wp / (2*pi));
end
