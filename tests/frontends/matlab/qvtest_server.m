function qvtest_server(command)
  % Asks the test driver to act on the simulated data server: 'kill' ends it at once (SIGKILL by
  % its pid), 'kill-in-poll <ms> <log file>' ends it the milliseconds after the command log at
  % the file records a poll (this returns at once), 'start' starts it again on the same port, 'stop'
  % stops it (SIGSTOP: its sockets stay open and it answers nothing). Returns once the driver has
  % done so.
  folder = getenv('QVDAQ_TEST_CONTROL');
  if isempty(folder)
    error('qvtest:control', 'QVDAQ_TEST_CONTROL is not set');
  end
  requests = fopen(fullfile(folder, 'request'), 'w');
  fputs(requests, [command "\n"]);
  fclose(requests);
  replies = fopen(fullfile(folder, 'reply'), 'r');
  answer = fgetl(replies);
  fclose(replies);
  if ~strcmp(answer, 'ok')
    error('qvtest:control', 'server %s: %s', command, answer);
  end
end
