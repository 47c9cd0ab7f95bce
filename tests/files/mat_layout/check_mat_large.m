% Checks a MAT file of large demodulator chunks (mat_export_test.cpp): node k-1 holds counts(k)
% samples whose record i (from 0) has timestamp 10^6 * k + i, x = i, y = -i, phase = i / 8,
% bits = i, auxin0 = 0.25 and auxin1 = 0. With `narrow`, the DIO node holds narrow(1) samples with
% bits = 3 i and timestamp 10 + i, and the counter node narrow(2) with counter = -i, trigger = i
% and timestamp 20 + 2 i. Exits with status 1 on the first failed check.
function check_mat_large(matFile, counts, narrow)
  try
    S = load(matFile);
    for k = 1:numel(counts)
      d = S.dev1.demods(k).sample;
      if iscell(d)
        d = d{1};
      end
      i = (0:counts(k) - 1)';
      where = sprintf('demods(%d)', k);
      expect_column(d.timestamp, uint64(1e6 * k) + uint64(i), [where '.timestamp']);
      expect_column(d.x, i, [where '.x']);
      expect_column(d.y, -i, [where '.y']);
      expect_column(d.phase, i / 8, [where '.phase']);
      expect_column(d.bits, uint32(i), [where '.bits']);
      expect_column(d.auxin0, 0.25 * ones(size(i)), [where '.auxin0']);
      expect_column(d.auxin1, zeros(size(i)), [where '.auxin1']);
    end
    if nargin > 2
      i = (0:narrow(1) - 1)';
      expect_column(S.dev1.dios.input.bits, uint32(3 * i), 'dios.input.bits');
      expect_column(S.dev1.dios.input.timestamp, uint64(10 + i), 'dios.input.timestamp');
      i = (0:narrow(2) - 1)';
      expect_column(S.dev1.cnts.sample.counter, int32(-i), 'cnts.sample.counter');
      expect_column(S.dev1.cnts.sample.trigger, uint32(i), 'cnts.sample.trigger');
      expect_column(S.dev1.cnts.sample.timestamp, uint64(20 + 2 * i), 'cnts.sample.timestamp');
    end
    disp('check_mat_large: ok');
  catch err
    fprintf(2, 'check_mat_large: %s\n', err.message);
    exit(1);
  end
end

function expect_column(got, want, what)
  if ~strcmp(class(got), class(want)) || numel(got) ~= numel(want)
    error('%s: %s of %d values, expected %s of %d', what, class(got), numel(got), class(want), numel(want));
  end
  wrong = find(got(:) ~= want(:), 1);
  if ~isempty(wrong)
    error('%s: value %d is %g, expected %g', what, wrong, double(got(wrong)), double(want(wrong)));
  end
end
