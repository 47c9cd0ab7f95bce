% poll_convert_bench(samples, rounds)
%
% The conversion part of qvDAQ('poll') for `samples` demodulator samples already received, over 1
% and over 100 paths, against a native Octave build of the same struct: same field names, classes
% and sizes, from prepared column arrays of which each is copied once. The two are timed in
% alternating rounds; printed are the p50 times and the ratio native / conversion (above 1: the
% conversion is faster) with its min and max over the rounds, and the cold ratio: the first round
% of a new size, before either side has the memory of the rounds.
%
% The shell is the same struct returned by a MEX function with its arrays created and not filled:
% what any MEX function returning these arrays pays, their creation and Octave's own copy of them
% at the return, which bounds the conversion from below. fill_p50_ms is the conversion's p50 less
% the shell's: the part that is ours, which bench/matlab_convert_bench.cpp compares with a native
% memcpy into the same arrays.
%
% Octave shares an array on assignment, so a native build must force the copy. It does it with
% `a = column; a(1) = a(1);`: writing into a shared array makes it unique, which copies the data
% once, whatever the class. `a(:) = column` into a preallocated array of the same size copies
% nothing (it shares the column and copies at the next write), and `column + 0` is slow for
% 64-bit integers.
function poll_convert_bench(samples, rounds)
  for paths = [1 100]
    per_path = max(1, floor(samples / paths));
    qvPollConvertBench('prepare', paths, per_path);
    reference = qvPollConvertBench('convert');
    plan = native_plan(reference);
    native = build_native(plan);
    check_same_layout(native, reference, 'result');
    check_same_layout(qvPollConvertBench('shell'), reference, 'shell', false);
    clear native reference
    % The first round is the cold one; the process then holds the memory that the others reuse.
    [cold_native_ms, cold_convert_ms] = time_round(plan, 1);
    convert_ms = zeros(1, rounds);
    native_ms = zeros(1, rounds);
    shell_ms = zeros(1, rounds);
    for k = 1:rounds
      % Each round starts with another kind, so that none always follows a free.
      [native_ms(k), convert_ms(k), shell_ms(k)] = time_round(plan, k);
    end
    ratios = native_ms ./ convert_ms;
    printf(['poll_convert_bench paths=%d samples=%d: convert_p50_ms=%.3f native_p50_ms=%.3f ', ...
            'ratio_native_vs_convert=%.3f ratio_min=%.3f ratio_max=%.3f ratio_cold=%.3f ', ...
            'shell_p50_ms=%.3f fill_p50_ms=%.3f rounds=%d\n'], ...
           paths, paths * per_path, median(convert_ms), median(native_ms), ...
           median(native_ms) / median(convert_ms), min(ratios), max(ratios), cold_native_ms / cold_convert_ms, ...
           median(shell_ms), median(convert_ms) - median(shell_ms), rounds);
  end
end

function [native_ms, convert_ms, shell_ms] = time_round(plan, k)
  switch mod(k, 3)
    case 1
      native_ms = time_native(plan);
      convert_ms = time_mex('convert');
      shell_ms = time_mex('shell');
    case 2
      convert_ms = time_mex('convert');
      shell_ms = time_mex('shell');
      native_ms = time_native(plan);
    otherwise
      shell_ms = time_mex('shell');
      native_ms = time_native(plan);
      convert_ms = time_mex('convert');
  end
end

% Freeing the result is left out of the timings.
function ms = time_mex(command)
  t = tic;
  r = qvPollConvertBench(command);
  ms = 1e3 * toc(t);
  clear r
end

function ms = time_native(plan)
  t = tic;
  r = build_native(plan);
  ms = 1e3 * toc(t);
  clear r
end

% What a native build starts from: per device and demodulator the sample fields as columns and the
% values of the time struct, taken from the converted result so that both give equal values.
function plan = native_plan(reference)
  plan.devices = fieldnames(reference);
  plan.columns = cell(1, numel(plan.devices));
  for d = 1:numel(plan.devices)
    demods = reference.(plan.devices{d}).demods;
    plan.columns{d} = cell(1, numel(demods));
    for m = 1:numel(demods)
      sample = demods(m).sample;
      plan.columns{d}{m} = struct2cell(rmfield(sample, 'time'));
      plan.time_args{d}{m} = reshape([fieldnames(sample.time)'; struct2cell(sample.time)'], 1, []);
    end
  end
  plan.sample_fields = [fieldnames(rmfield(reference.(plan.devices{1}).demods(1).sample, 'time')); {'time'}];
end

function r = build_native(plan)
  r = struct();
  for d = 1:numel(plan.devices)
    columns = plan.columns{d};
    demods = struct('sample', cell(1, numel(columns)));
    for m = 1:numel(columns)
      values = columns{m};
      for f = 1:numel(values)
        a = values{f};
        a(1) = a(1);
        values{f} = a;
      end
      values{end + 1} = struct(plan.time_args{d}{m}{:});
      demods(m).sample = cell2struct(values, plan.sample_fields, 1);
    end
    r.(plan.devices{d}).demods = demods;
  end
end

% Same classes, sizes and fields, and (unless values is false) the same values.
function check_same_layout(a, b, where, values)
  if nargin < 4
    values = true;
  end
  if ~strcmp(class(a), class(b)) || ~isequal(size(a), size(b))
    error('poll_convert_bench: %s differs: %s %s against %s %s', where, class(a), mat2str(size(a)), ...
          class(b), mat2str(size(b)));
  end
  if isstruct(a)
    if ~isequal(fieldnames(a), fieldnames(b))
      error('poll_convert_bench: the fields of %s differ', where);
    end
    names = fieldnames(a);
    for k = 1:numel(a)
      for f = 1:numel(names)
        check_same_layout(a(k).(names{f}), b(k).(names{f}), sprintf('%s(%d).%s', where, k, names{f}), values);
      end
    end
  elseif values && ~isequal(a, b)
    error('poll_convert_bench: the values of %s differ', where);
  end
end
