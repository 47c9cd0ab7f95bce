function n = nargout_of(varargin)
  % Runs qvDAQ with one output requested: 1 when the command returned a value, 0 when it left its
  % output unassigned.
  n = 1;
  try
    value = qvDAQ(varargin{:});
  catch err
    if isempty(strfind(err.message, 'undefined'))
      rethrow(err);
    end
    n = 0;
  end
end
