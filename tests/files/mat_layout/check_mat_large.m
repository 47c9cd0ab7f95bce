% Checks a MAT file of large demodulator chunks (mat_export_test.cpp): node k-1 holds counts(k)
% samples whose record i (from 0) has timestamp 10^6 * k + i, x = i, y = -i, phase = i / 8,
% bits = i, auxin0 = 0.25 and auxin1 = 0. Exits with status 1 on the first failed check.
function check_mat_large(matFile, counts)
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
