*  C:\out\survey.sps : ZORV NOLK output for SPSS/PC+  -  Tuesday, Jan 18, 2000, 03:05:09 PM
*  Export from Set D:\data\study.set.
* .
* .
*                   Source file: PERSONS.
*                   Records: all.
SET LOCALE='windows-1252'.
DATA LIST FILE='C:\out\survey.exp' ENCODING='windows-1252' /
                    AGE           1-3
                    STATE         4-5(A)
  .
VARIABLE LABELS 
   AGE "Age"
   STATE "State of residence"
  .
VALUE LABELS 
   AGE 
     1  'Under 1 year'
  .
Save outfile = 'C:\out\survey.sav'.
Execute.
