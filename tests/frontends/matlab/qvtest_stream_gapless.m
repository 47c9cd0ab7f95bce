function qvtest_stream_gapless(polls, step)
  % The samples of demods(1) over the polls, in their order, are one step apart; a gap counts only
  % where the poll after it flags its data loss. Prints how many samples and flagged gaps it saw.
  stamps = [];
  flagged = 0;
  for k = 1:numel(polls)
    qvtest_check(isstruct(polls{k}), sprintf('poll %d holds data', k));
    s = polls{k}.dev2345.demods(1).sample;
    t = double(s.timestamp);
    qvtest_check(~isempty(t), sprintf('poll %d holds samples', k));
    steps = diff([stamps(max(numel(stamps), 1):numel(stamps)), t]);
    if any(steps ~= step)
      qvtest_check(s.time.dataloss, sprintf('poll %d: a gap of %d samples without its loss flag', k, ...
                                            max(steps) / step - 1));
      flagged += 1;
    end
    stamps = [stamps, t];
  end
  printf('stream gapless: %d samples, %d flagged gaps\n', numel(stamps), flagged);
end
