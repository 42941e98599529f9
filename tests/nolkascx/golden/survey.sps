*  @DIR@/out/survey.sps : ZORV NOLK output for SPSS/PC+  -  Wednesday, Jan 2, 1980, 02:03:55 AM
*  Export from Set @DIR@/SURVEY.SET.
* .
* .
*                   Source file: PERSON.
*                   Records:   HH:1 to 3.
*                   Field:HH          .
*                   Field:PN          .
*                   Field:SEX         .
*                   Field:AGE         .
*                   Source file: HOUSE.
*                   Records: all.
*                   Field:REGION      .
*                   Field:HHINC       .
DATA LIST FILE='@DIR@/out/survey.exp' /
                    HH            1-3
                    PN            4-5
                    SEX           6
                    AGE           7-9
                    REGION        10
                    HHINC         11-18(2)
  .
FORMATS 
   HHINC (F9.2)
  .
VARIABLE LABELS 
   HH "Label of HH"
   PN "Label of PN"
   SEX "Label of SEX"
   AGE "Age of the person in completed years, at visi"
   REGION "Label of REGION"
   HHINC "Monthly household income"
  .
MISSING VALUES 
   HHINC (999999.99)
  .
VALUE LABELS 
   SEX 
     1  'Male'
     2  'Female, or "other" */ as stated by the person'
  /
   AGE 
     0  'Under one year'
     99  '99 years or more'
  /
   REGION 
     1  'North'
     2  "O'Neil's ""big"" region, south"
  /
   HHINC 
     0.00  'No income'
     999999.99  'Not stated'
  .
Save outfile = '@DIR@/out/survey.sav'.
Execute.
