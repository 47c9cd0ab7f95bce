% Checks a MAT file that the saving test module wrote on the save road: its device node holds the
% one sample (timestamp 100, value 100) of its result chunk. Exits with status 1 when it does not.
function check_mat_road(matFile)
  try
    S = load(matFile);
    sample = S.dev2345.demods.sample;
    if ~isequal(sample.timestamp, uint64(100)) || ~isequal(sample.value, 100)
      error('sample: timestamp %s, value %s', mat2str(sample.timestamp), mat2str(sample.value));
    end
    disp('check_mat_road: ok');
  catch err
    fprintf(2, 'check_mat_road: %s\n', err.message);
    exit(1);
  end
end
